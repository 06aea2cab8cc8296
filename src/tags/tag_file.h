#pragma once
// File access shared by the tag classes: bounded reads of a file opened read-only, and
// the two safe ways of changing a file (a checked in-place patch, or a complete new copy
// written beside it and renamed over it).

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sonomorph {

/// Raised by the analysers that let a file they cannot open reach their caller.
class AnalyserFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// A file opened for reading; closed when the object goes. Not shared between threads.
class TagFileReader {
  public:
    explicit TagFileReader(const std::string& path);
    ~TagFileReader();
    TagFileReader(const TagFileReader&) = delete;
    TagFileReader& operator=(const TagFileReader&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int64_t size() const { return size_; }
    /// Reads up to `count` bytes at `offset`; fewer at the end of the file or on an
    /// error (then `failed()` turns true). A negative offset reads nothing.
    std::string read(int64_t offset, size_t count);
    /// Reads exactly `count` bytes at `offset` into `out`; false when fewer were there.
    bool readExact(int64_t offset, size_t count, std::string& out);
    bool failed() const { return failed_; }

  private:
    int fd_ = -1;
    int64_t size_ = 0;
    bool failed_ = false;
};

/// One piece of a rewritten file: literal bytes, or a byte range [from, to) of the
/// file being replaced.
struct FileRange {
    int64_t from = 0;
    int64_t to = 0;
};
using FilePiece = std::variant<std::string, FileRange>;

/// Writes the pieces into a new file in the same folder, flushes it to disk, gives it
/// the old file's permissions and renames it over `path`. On any failure the temporary
/// file is removed and `path` is left exactly as it was.
bool rewriteFile(const std::string& path, const std::vector<FilePiece>& pieces);

/// Overwrites `bytes.size()` bytes at `offset` of an existing file without changing
/// its size. Refuses (false, nothing written) when the range does not lie inside the
/// file or the file cannot be opened for writing.
bool patchFile(const std::string& path, int64_t offset, std::string_view bytes);

}  // namespace sonomorph
