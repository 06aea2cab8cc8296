#pragma once
// Version strings of a program file. The program's own strings are compiled into it
// from the project version, in an ELF section of their own that this reader finds in
// any program file that carries one.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sonomorph {

/// Raised by TFileVersionInfo with the fixed messages "File not found: ", "Invalid
/// version info record in file " and "Invalid language info in file " + the name.
class VersionInfoError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// Name of the section that holds the record.
inline constexpr std::string_view kVersionSection = ".sonomorph.version";

/// Plain object; any thread, one at a time.
class TFileVersionInfo {
  public:
    /// Reads `fileName`'s version record at once; raises VersionInfoError when there is
    /// none. All strings are empty afterwards on failure.
    void setFilename(const std::string& fileName);

    /// Language and code page as two four-digit upper-case hexadecimal numbers.
    const std::string& languageInfo() const { return languageInfo_; }
    const std::string& companyName() const { return companyName_; }
    const std::string& fileDescription() const { return fileDescription_; }
    const std::string& fileVersion() const { return fileVersion_; }
    const std::string& internalName() const { return internalName_; }
    const std::string& legalCopyright() const { return legalCopyright_; }
    const std::string& originalFilename() const { return originalFilename_; }
    const std::string& productName() const { return productName_; }
    const std::string& productVersion() const { return productVersion_; }
    const std::string& comments() const { return comments_; }

    /// The part of FileVersion after its last dot.
    std::string getBuildOnly() const;

  private:
    void clear();

    std::string languageInfo_, companyName_, fileDescription_, fileVersion_, internalName_,
        legalCopyright_, originalFilename_, productName_, productVersion_, comments_;
};

/// Reads `size` bytes at `offset` into `out`; false when the file has fewer.
using ReadAt = std::function<bool(uint64_t offset, void* out, size_t size)>;

/// The contents of the version section of an ELF64 little-endian file read through
/// `read`, whose size is `fileSize`; false when the file is not such an ELF file or
/// has no such section. Bounds every offset and size it reads against `fileSize`.
bool findVersionSection(const ReadAt& read, uint64_t fileSize, std::string& contents);

/// The path of the running program file; empty when the system cannot name it.
std::string ownProgramFile();

/// The running program's FileVersion (four dot-separated numbers); empty when its
/// version record cannot be read.
std::string ownFileVersion();

}  // namespace sonomorph
