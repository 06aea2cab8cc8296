/*
 * Finds and decodes the version record that a program file carries in its own ELF section.
 * setFilename opens the file and passes findVersionSection a pread-based reader bounded by the
 * file size. It then turns the section's first four bytes into languageInfo and looks up each
 * named value in the NUL-separated pairs that follow. ownFileVersion does this for the running
 * program and turns every failure into an empty string, and kVersionRecord is the writing side of
 * the same format.
 */
#include "update/version_info.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace sonomorph {

namespace {

// The implicit NUL that ends the whole string literal follows the last pair and forms the empty
// name that ends the list.
#define SONOMORPH_VERSION_STRING(name, value) name "\0" value "\0"

// The record: language 0x0409 (US English) and code page 0x04E4 as two little-endian
// 16-bit numbers, then name/value pairs, each NUL-terminated; an empty name ends it.
// Kept by `used` and by ownFileVersion() referring to it, so every program that asks
// for its own version carries it.
[[gnu::used, gnu::section(".sonomorph.version")]] const char kVersionRecord[] =
    "\x09\x04\xE4\x04" SONOMORPH_VERSION_STRING("CompanyName", "Brindlecap")
        SONOMORPH_VERSION_STRING("FileDescription", "Sonomorph batch audio converter")
            SONOMORPH_VERSION_STRING("FileVersion", SONOMORPH_FILE_VERSION)
                SONOMORPH_VERSION_STRING("InternalName", "sonomorph")
                    SONOMORPH_VERSION_STRING("LegalCopyright", "Copyright (C) Brindlecap")
                        SONOMORPH_VERSION_STRING("ProductName", "Brindlecap Sonomorph")
                            SONOMORPH_VERSION_STRING("ProductVersion", SONOMORPH_VERSION);

#undef SONOMORPH_VERSION_STRING

// A larger section is refused rather than read.
constexpr uint64_t kMaxSectionSize = 64 * 1024;
// lookup's answer for an absent name; ownFileVersion maps it back to an empty string.
constexpr std::string_view kMissing = "n/a";

// unique_ptr needs a pointer, so the descriptor is boxed on the heap; closing it here covers every
// exit, thrown errors included.
struct FdCloser {
    void operator()(const int* fd) const {
        ::close(*fd);
        delete fd;
    }
};

// Only the low 16 bits are shown: 0x1A2B gives "1A2B".
std::string hex4(unsigned value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out(4, '0');
    for (int i = 3; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = kDigits[value & 15];
    return out;
}

/// The value of `name` in the record's pairs, or "n/a".
std::string lookup(std::string_view pairs, std::string_view name) {
    // Given "A\0x\0B\0y\0\0" and the name B, the first pair ends at offset 3, pos moves to 4, and
    // the second pair yields "y".
    size_t pos = 0;
    while (pos < pairs.size()) {
        const size_t nameEnd = pairs.find('\0', pos);
        // An empty name ends the list; a name or value without a terminator also stops the search.
        if (nameEnd == std::string_view::npos || nameEnd == pos) break;
        const size_t valueEnd = pairs.find('\0', nameEnd + 1);
        if (valueEnd == std::string_view::npos) break;
        if (pairs.substr(pos, nameEnd - pos) == name)
            return std::string(pairs.substr(nameEnd + 1, valueEnd - nameEnd - 1));
        pos = valueEnd + 1;
    }
    return std::string(kMissing);
}

}  // namespace

bool findVersionSection(const ReadAt& read, uint64_t fileSize, std::string& contents) {
    Elf64_Ehdr header{};
    // The size is checked first, so a short file is never read past its end.
    if (fileSize < sizeof header || !read(0, &header, sizeof header)) return false;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
        return false;
    // The entry size must equal Elf64_Shdr, because entries are addressed as index times that
    // size.
    if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 ||
        header.e_shstrndx >= header.e_shnum)
        return false;
    const uint64_t tableSize = uint64_t{header.e_shnum} * sizeof(Elf64_Shdr);
    // The subtraction form avoids overflow when adding e_shoff and tableSize.
    if (header.e_shoff > fileSize || tableSize > fileSize - header.e_shoff) return false;

    auto sectionHeader = [&](uint64_t index, Elf64_Shdr& out) {
        return read(header.e_shoff + index * sizeof(Elf64_Shdr), &out, sizeof out);
    };
    // SHT_NOBITS sections take no bytes in the file, so their offset cannot be read.
    auto inFile = [&](const Elf64_Shdr& s) {
        return s.sh_type != SHT_NOBITS && s.sh_offset <= fileSize &&
               s.sh_size <= fileSize - s.sh_offset;
    };
    Elf64_Shdr names{};
    if (!sectionHeader(header.e_shstrndx, names) || !inFile(names)) return false;

    // Holds the name plus its NUL, so a longer name that starts with kVersionSection does not
    // match.
    std::array<char, kVersionSection.size() + 1> wanted{};
    for (uint64_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section{};
        if (!sectionHeader(i, section)) return false;
        // The name must fit inside the name table, terminator included.
        if (section.sh_name >= names.sh_size || names.sh_size - section.sh_name < wanted.size())
            continue;
        // An unreadable name only skips that section, while an unreadable section header above
        // fails the whole search.
        if (!read(names.sh_offset + section.sh_name, wanted.data(), wanted.size())) continue;
        if (std::string_view(wanted.data(), wanted.size()) !=
            std::string_view(kVersionSection.data(), kVersionSection.size() + 1))
            continue;
        // The first section with this name decides: if it lies outside the file or is too large,
        // the search ends with false.
        if (!inFile(section) || section.sh_size > kMaxSectionSize) return false;
        contents.assign(section.sh_size, '\0');
        // An empty section succeeds with empty contents, which setFilename then rejects as a
        // language error.
        return contents.empty() || read(section.sh_offset, contents.data(), contents.size());
    }
    return false;
}

void TFileVersionInfo::clear() {
    for (std::string* s :
         {&languageInfo_, &companyName_, &fileDescription_, &fileVersion_, &internalName_,
          &legalCopyright_, &originalFilename_, &productName_, &productVersion_, &comments_})
        s->clear();
}

void TFileVersionInfo::setFilename(const std::string& fileName) {
    clear();
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0) {
        // errno is tested right after open. Missing paths report "File not found", and any other
        // open error, such as denied access, reports an invalid record.
        if (errno == ENOENT || errno == ENOTDIR)
            throw VersionInfoError("File not found: " + fileName);
        throw VersionInfoError("Invalid version info record in file " + fileName);
    }
    const std::unique_ptr<int, FdCloser> closer(new int(fd));
    std::string record;
    // fstat failure or a file that is not regular, such as a directory or FIFO, counts as having
    // no record.
    const bool found = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                       findVersionSection(
                           [fd](uint64_t offset, void* out, size_t size) {
                               // A short read counts as failure, as ReadAt requires.
                               return ::pread(fd, out, size, static_cast<off_t>(offset)) ==
                                      static_cast<ssize_t>(size);
                           },
                           static_cast<uint64_t>(info.st_size), record);
    if (!found) throw VersionInfoError("Invalid version info record in file " + fileName);
    // The language and code page take the first four bytes.
    if (record.size() < 4) throw VersionInfoError("Invalid language info in file " + fileName);

    const auto byte = [&](size_t i) {
        return static_cast<unsigned>(static_cast<uint8_t>(record[i]));
    };
    // Each 16-bit number is stored low byte first.
    languageInfo_ = hex4(byte(0) | byte(1) << 8) + hex4(byte(2) | byte(3) << 8);
    const std::string_view pairs = std::string_view(record).substr(4);
    companyName_ = lookup(pairs, "CompanyName");
    fileDescription_ = lookup(pairs, "FileDescription");
    fileVersion_ = lookup(pairs, "FileVersion");
    internalName_ = lookup(pairs, "InternalName");
    legalCopyright_ = lookup(pairs, "LegalCopyright");
    originalFilename_ = lookup(pairs, "OriginalFilename");
    productName_ = lookup(pairs, "ProductName");
    productVersion_ = lookup(pairs, "ProductVersion");
    comments_ = lookup(pairs, "Comments");
}

std::string TFileVersionInfo::getBuildOnly() const {
    const size_t dot = fileVersion_.rfind('.');
    return dot == std::string::npos ? fileVersion_ : fileVersion_.substr(dot + 1);
}

std::string ownProgramFile() {
    std::array<char, 4096> buffer{};
    // readlink writes no terminator, so the returned length bounds the string.
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return {};
    return std::string(buffer.data(), static_cast<size_t>(length));
}

std::string ownFileVersion() {
    // Refers to the record so that the linker keeps it in every program that asks.
    static_assert(sizeof kVersionRecord > 4);
    // A volatile read cannot be optimized away, so this keeps a reference to the record.
    [[maybe_unused]] volatile char first = kVersionRecord[0];
    try {
        TFileVersionInfo info;
        info.setFilename(ownProgramFile());
        return info.fileVersion() == kMissing ? std::string() : info.fileVersion();
    } catch (const VersionInfoError&) {
        // An empty path from ownProgramFile also ends here, because open fails with ENOENT and
        // raises "File not found".
        return {};
    }
}

}  // namespace sonomorph
