/*
 * Wraps POSIX descriptors for the tag code and adds the byte and text helpers the containers
 * share. FileHandle owns one descriptor. InputFile reads with pread at explicit offsets, so no
 * read moves a shared file position. OutputFile writes in sequence to a descriptor it does not
 * own. replaceFile lends an OutputFile over a temporary file to a producer callback and renames
 * the result over the original, while patchFile overwrites bytes in place.
 */
#include "tags/tagfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace sonomorph {

// Self-assignment is skipped because reset would otherwise close the descriptor about to be taken
// over; the old descriptor is closed first, and other is left at -1 so its destructor closes
// nothing.
FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

// fd_ becomes -1 even when close fails, so the descriptor is never closed twice; an empty handle
// counts as a successful close.
bool FileHandle::reset() {
    if (fd_ < 0) return true;
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
}

InputFile::InputFile(const std::string& path)
    : file_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (!file_) throw TagFileError("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(file_.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw TagFileError("not a regular file: " + path);
    size_ = st.st_size;
}

std::vector<uint8_t> InputFile::read(int64_t pos, size_t count) const {
    std::vector<uint8_t> out;
    // A negative or end-of-file position gives an empty vector, not an error; otherwise the count
    // is clamped, e.g. size 100, pos 90, count 50 reads 10 bytes.
    if (pos < 0 || pos >= size_) return out;
    count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size_ - pos));
    out.resize(count);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(file_.get(), out.data() + done, count - done,
                                  static_cast<off_t>(pos + static_cast<int64_t>(done)));
        // A read interrupted by a signal is retried; an error or an early end keeps what was read,
        // and out is shrunk to that below.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    out.resize(done);
    return out;
}

bool InputFile::readExact(int64_t pos, void* out, size_t count) const {
    // pos equal to size_ passes so a zero-byte read at the end succeeds; a range that is too short
    // fails before anything is read.
    if (pos < 0 || pos > size_ || static_cast<int64_t>(count) > size_ - pos) return false;
    auto* bytes = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(file_.get(), bytes + done, count - done,
                                  static_cast<off_t>(pos + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool OutputFile::write(const void* data, size_t count) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (count > 0) {
        const ssize_t n = ::write(fd_, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool OutputFile::copy(const InputFile& from, int64_t pos, int64_t count) {
    // One 1 MiB buffer is reused for every chunk, and each chunk must be there in full, so a
    // source shorter than pos + count fails the copy.
    std::vector<uint8_t> buffer(1 << 20);
    while (count > 0) {
        const size_t chunk = static_cast<size_t>(std::min<int64_t>(count, 1 << 20));
        if (!from.readExact(pos, buffer.data(), chunk) || !write(buffer.data(), chunk))
            return false;
        pos += static_cast<int64_t>(chunk);
        count -= static_cast<int64_t>(chunk);
    }
    return true;
}

bool replaceFile(const std::string& path, const std::function<bool(OutputFile&)>& produce) {
    struct stat original {};
    if (::stat(path.c_str(), &original) != 0 || !S_ISREG(original.st_mode)) return false;

    // A unique name beside the original: the rename below stays within one file system,
    // and an unrelated "name~" the user keeps is never touched.
    std::string temp = path + "~XXXXXX";
    // mkstemp fills in the XXXXXX inside temp's buffer, so temp then holds the real name that
    // rename and unlink use.
    FileHandle out(::mkstemp(temp.data()));
    if (!out) return false;
    bool ok = false;
    // An exception from the producer counts as an abandoned write and still reaches the cleanup
    // below.
    try {
        OutputFile writer(out.get());
        ok = produce(writer);
    } catch (...) {
        ok = false;
    }
    // mkstemp creates the file readable by its owner only, so the original's permission bits,
    // setuid, setgid and sticky included, are copied before the rename makes it visible.
    ok = ok && ::fchmod(out.get(), original.st_mode & 07777) == 0;
    ok = ok && ::fsync(out.get()) == 0;
    // reset runs first so the descriptor is closed even after an earlier failure; a close error
    // also fails the replacement, since written data may not have reached the disk.
    ok = out.reset() && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

bool patchFile(const std::string& path, int64_t pos, const std::vector<uint8_t>& bytes) {
    // No O_CREAT and no O_TRUNC: a missing file fails, and bytes outside the patched range stay as
    // they were.
    FileHandle file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!file) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(file.get(), bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(pos + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    const bool synced = ::fsync(file.get()) == 0;
    return file.reset() && synced;
}

int64_t id3v2TagSize(const InputFile& file) {
    uint8_t header[10];
    if (!file.readExact(0, header, sizeof header)) return 0;
    if (std::memcmp(header, "ID3", 3) != 0) return 0;
    int64_t size = 0;
    for (int i = 6; i < 10; ++i) {
        if (header[i] & 0x80) return 0;  // not a syncsafe size: no tag we can step over
        // Four 7-bit digits, most significant first: bytes 00 00 02 01 give 2 * 128 + 1 = 257 body
        // bytes, 267 with the header.
        size = size << 7 | header[i];
    }
    size += 10;
    // Flag bit 0x10 of byte 5 announces a 10-byte footer after the body.
    if (header[5] & 0x10) size += 10;  // footer
    return size > file.size() ? 0 : size;
}

namespace {

// Length of the valid UTF-8 sequence at the start of `text`, 0 when there is none.
size_t utf8SequenceLength(std::string_view text) {
    const auto b0 = static_cast<uint8_t>(text[0]);
    if (b0 < 0x80) return 1;
    size_t length;
    uint32_t cp;
    // Lead bytes C0 and C1 could only start overlong forms and F5 to FF would pass U+10FFFF, so
    // they fall to the rejecting branch, as do stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        const auto b = static_cast<uint8_t>(text[i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (b & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not valid UTF-8.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

}  // namespace

std::string utf8Prefix(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t n = utf8SequenceLength(text.substr(pos));
        if (n == 0) break;
        pos += n;
    }
    return std::string(text.substr(0, pos));
}

std::string toUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t n = utf8SequenceLength(text.substr(pos));
        if (n > 0) {
            out.append(text.substr(pos, n));
            pos += n;
        } else {
            // The invalid byte is read as Latin-1 and written in its two-byte form (0xE9 gives
            // 0xC3 0xA9); only one byte is consumed, so the next one may still start a valid
            // sequence.
            const auto b = static_cast<uint8_t>(text[pos++]);
            out.push_back(static_cast<char>(0xC0 | b >> 6));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

std::string upperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string_view trimControls(std::string_view text) {
    while (!text.empty() && static_cast<uint8_t>(text.front()) <= 32) text.remove_prefix(1);
    while (!text.empty() && static_cast<uint8_t>(text.back()) <= 32) text.remove_suffix(1);
    return text;
}

int64_t roundHalfEven(double value) {
    // Floor rather than truncation keeps negatives right: -2.5 has floor -3 and diff 0.5, -3 is
    // odd, so the result is -2; 2.5 stays 2 and 3.5 becomes 4.
    const double floor = std::floor(value);
    const double diff = value - floor;
    auto result = static_cast<int64_t>(floor);
    if (diff > 0.5 || (diff == 0.5 && (result % 2 != 0))) ++result;
    return result;
}

}  // namespace sonomorph
