/*
 * Gives the tag classes raw POSIX file access. TagFileReader opens a regular file once and serves
 * bounded pread calls. patchFile overwrites bytes inside an existing file. rewriteFile builds a
 * replacement from literal pieces and from ranges copied through a TagFileReader of the old file,
 * then renames the replacement into place. Both writers fsync before reporting success, and both
 * hold their descriptor in an FdCloser guard so that early returns close it.
 */
#include "tags/tag_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/temp_files.h"

namespace sonomorph {

namespace {

// Opens a regular file; O_NONBLOCK keeps a FIFO of that name from blocking the open.
// The flag stays: it has no effect on the reads and writes of a regular file, and every
// tag class opens the file again, so two calls fewer an open count.
int openRegular(const std::string& path, int flags, struct stat& st) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    // fstat runs on the opened descriptor, not the path, so the type check applies to the very
    // file that was opened; directories and devices are refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Loops because write may take fewer bytes than asked. EINTR retries; any other error gives false,
// possibly after part of the data was written.
bool writeAll(int fd, const char* data, size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, data, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Deleter for a heap-held descriptor; setting the int to -1 first tells it the descriptor is
// already closed.
struct FdCloser {
    void operator()(int* fd) const {
        if (*fd >= 0) ::close(*fd);
        delete fd;
    }
};

}  // namespace

TagFileReader::TagFileReader(const std::string& path) {
    struct stat st {};
    fd_ = openRegular(path, O_RDONLY, st);
    if (fd_ >= 0) size_ = st.st_size;
}

TagFileReader::~TagFileReader() {
    if (fd_ >= 0) ::close(fd_);
}

std::string TagFileReader::read(int64_t offset, size_t count) {
    std::string out;
    if (fd_ < 0 || offset < 0 || offset >= size_) return out;
    // Clamps to the bytes left: with size 100, offset 90 and count 50, it reads 10.
    if (static_cast<uint64_t>(count) > static_cast<uint64_t>(size_ - offset)) {
        count = static_cast<size_t>(size_ - offset);
    }
    out.resize(count);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_, out.data() + done, count - done,
                                  static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended early, so the loop stops without marking failure; only a real
        // error sets failed_.
        if (n <= 0) {
            if (n < 0) failed_ = true;
            break;
        }
        done += static_cast<size_t>(n);
    }
    out.resize(done);
    return out;
}

bool TagFileReader::readExact(int64_t offset, size_t count, std::string& out) {
    out = read(offset, count);
    return out.size() == count;
}

bool rewriteFile(const std::string& path, const std::vector<FilePiece>& pieces) {
    // Replace the file a symbolic link points at, not the link.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return false;
    const std::string target(real.get());

    TagFileReader original(target);
    if (!original.isOpen()) return false;
    for (const auto& piece : pieces) {
        if (const auto* range = std::get_if<FileRange>(&piece)) {
            // Every range is checked against the old size before anything is created, so a bad
            // piece list fails without leaving a temporary file.
            if (range->from < 0 || range->to < range->from || range->to > original.size()) {
                return false;
            }
        }
    }
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return false;

    // A unique name beside the file: never clobbers a file the user keeps there.
    // Registered while it exists, so that a fatal signal removes it too.
    std::string tempName = target + "~XXXXXX";
    TTempRegistration registration;
    std::unique_ptr<int, FdCloser> temp(new int(createtemporary(tempName, registration)));
    if (*temp < 0) return false;
    // Sets the descriptor to -1 after closing it so the guard does not close it a second time.
    auto fail = [&] {
        ::close(*temp);
        *temp = -1;
        ::unlink(tempName.c_str());
        return false;
    };
    if (::fchmod(*temp, st.st_mode & 07777) != 0) return fail();

    constexpr size_t kChunk = 1 << 20;
    for (const auto& piece : pieces) {
        if (const auto* bytes = std::get_if<std::string>(&piece)) {
            if (!writeAll(*temp, bytes->data(), bytes->size())) return fail();
            continue;
        }
        const auto& range = std::get<FileRange>(piece);
        for (int64_t pos = range.from; pos < range.to;) {
            const auto want = static_cast<size_t>(std::min<int64_t>(kChunk, range.to - pos));
            const std::string chunk = original.read(pos, want);
            // A short read means the old file changed or could not be read, and the copy is
            // abandoned rather than written incomplete.
            if (chunk.size() != want) return fail();
            if (!writeAll(*temp, chunk.data(), chunk.size())) return fail();
            pos += static_cast<int64_t>(want);
        }
    }
    if (::fsync(*temp) != 0) return fail();
    const int fd = *temp;
    *temp = -1;
    if (::close(fd) != 0) {
        ::unlink(tempName.c_str());
        return false;
    }
    if (::rename(tempName.c_str(), target.c_str()) != 0) {
        ::unlink(tempName.c_str());
        return false;
    }
    // Make the rename itself durable; the data is already safe either way.
    const auto slash = target.rfind('/');
    // realpath gives an absolute path, so a slash is always found; a file in the root leaves slash
    // at 0 and the folder as "/".
    const std::string folder = slash == 0 ? "/" : target.substr(0, slash);
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool patchFile(const std::string& path, int64_t offset, std::string_view bytes) {
    struct stat st {};
    const int fd = openRegular(path, O_WRONLY, st);
    if (fd < 0) return false;
    std::unique_ptr<int, FdCloser> guard(new int(fd));
    // Checks offset and length against the current size so the write never extends the file: with
    // size 100 and offset 96, at most 4 bytes are allowed.
    if (offset < 0 || static_cast<uint64_t>(st.st_size) < static_cast<uint64_t>(offset) ||
        static_cast<uint64_t>(st.st_size - offset) < bytes.size()) {
        return false;
    }
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
    if (!writeAll(fd, bytes.data(), bytes.size())) return false;
    if (::fsync(fd) != 0) return false;
    *guard = -1;
    return ::close(fd) == 0;
}

}  // namespace sonomorph
