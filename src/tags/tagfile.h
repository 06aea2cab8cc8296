#pragma once
// File access shared by the tag classes: bounded positioned reads, safe rewrites, and the
// byte and text helpers every container format needs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sonomorph {

/// Raised when a file cannot be opened or read at all (not for malformed content).
class TagFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Owns one POSIX file descriptor.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() { reset(); }
    FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    /// Closes the descriptor; false when close reported an error (data may be lost).
    bool reset();

private:
    int fd_ = -1;
};

/// A file opened for reading. Reads never go past its end: they return what exists.
class InputFile {
public:
    /// Throws TagFileError when the file cannot be opened.
    explicit InputFile(const std::string& path);

    int64_t size() const { return size_; }
    /// Up to `count` bytes from `pos`; fewer (or none) at or past the end of the file.
    std::vector<uint8_t> read(int64_t pos, size_t count) const;
    /// Exactly `count` bytes from `pos` into `out`; false when the file holds fewer.
    bool readExact(int64_t pos, void* out, size_t count) const;
    int fd() const { return file_.get(); }

private:
    FileHandle file_;
    int64_t size_ = 0;
};

/// A file being written; every call reports failure instead of throwing.
class OutputFile {
public:
    explicit OutputFile(int fd) : fd_(fd) {}
    bool write(const void* data, size_t count);
    bool write(const std::vector<uint8_t>& bytes) { return write(bytes.data(), bytes.size()); }
    /// Copies `count` bytes of `from` starting at `pos`; false when they are not all there.
    bool copy(const InputFile& from, int64_t pos, int64_t count);

private:
    int fd_;
};

/// Replaces `path` by new content written by `produce` into a temporary file in the same
/// folder, which is then synced and renamed over the original (keeping its permission
/// bits). `produce` returns false to abandon. On any failure the temporary file is
/// removed and the original stays exactly as it was.
bool replaceFile(const std::string& path, const std::function<bool(OutputFile&)>& produce);

/// Overwrites `bytes.size()` bytes of an existing file at `pos` and syncs it; the file is
/// neither created nor truncated. Callers check beforehand that the patch fits.
bool patchFile(const std::string& path, int64_t pos, const std::vector<uint8_t>& bytes);

/// Bytes taken by an ID3v2 tag at the start of the file (header, body and footer), or 0
/// when there is none or it claims more than the file holds.
int64_t id3v2TagSize(const InputFile& file);

inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t le64(const uint8_t* p) { return le32(p) | uint64_t(le32(p + 4)) << 32; }
inline uint32_t be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void appendLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

/// The longest valid UTF-8 prefix of `text`: a truncated or invalid sequence ends it.
std::string utf8Prefix(std::string_view text);
/// `text` unchanged when it is valid UTF-8; otherwise every byte that is not part of a
/// valid sequence is taken as a Latin-1 character, so the result is always valid UTF-8.
std::string toUtf8(std::string_view text);
/// Letters a to z upper-cased, everything else unchanged.
std::string upperAscii(std::string_view text);
/// Characters of codes 0 to 32 removed from both ends.
std::string_view trimControls(std::string_view text);
/// Rounds to the nearest integer, halves to even.
int64_t roundHalfEven(double value);

}  // namespace sonomorph
