/*
 * Unpacks a tar archive, plain or gzip-compressed, into an existing staging folder with
 * libarchive, writing nothing by path name. Every file, folder and link is made with *at() calls
 * relative to a descriptor of the staging folder, or of a folder opened beneath it without
 * following symbolic links. unpackArchive reads the headers in order. Each header is passed to
 * PackageEntryChecks and counted against the entry and byte limits before writeEntry creates it,
 * and finish() runs once all are written. A failure stops at that entry and leaves what was
 * already written in the staging folder.
 */
#include "update/package_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "update/entry_names.h"
#include "update/package.h"

namespace sonomorph {

namespace {

// Caps the sum of all entries' announced sizes at 1 GiB and the number of headers read; both are
// tested before an entry is written.
constexpr uint64_t kMaxUnpackedBytes = 1ull << 30;
constexpr size_t kMaxEntries = 10000;

struct ReadArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ReadArchive = std::unique_ptr<archive, ReadArchiveDeleter>;

/// A descriptor closed when it goes out of scope.
class Fd {
  public:
    // A move hands the descriptor over and leaves -1 behind; declaring the move members deletes
    // the copy ones, so each descriptor has one owner and is closed once.
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_;
};

/// Opens the folder `name` (canonical; empty: `root` itself) below `root` for use as
/// the base of further *at() calls. The kernel resolves it strictly beneath `root`
/// without following any symbolic link; kernels without openat2 get the same by a
/// walk of O_NOFOLLOW opens over the (already lexically checked) name.
Fd openFolderBeneath(int root, const std::string& name) {
    const std::string path = name.empty() ? std::string(".") : name;
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // O_DIRECTORY opens only real folders. RESOLVE_BENEATH refuses any step above `root`, and
    // RESOLVE_NO_SYMLINKS refuses a link in any part of the path, not only the last.
    const long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    if (fd >= 0) return Fd(static_cast<int>(fd));
    // Only ENOSYS, EPERM and E2BIG fall back to the walk; any other failure, such as a link in the
    // way, gives an invalid descriptor.
    if (errno != ENOSYS && errno != EPERM && errno != E2BIG) return Fd();
#endif
    // Each part is opened with O_NOFOLLOW and O_DIRECTORY, so a symbolic link in any part fails
    // its open, and the invalid descriptor then ends the walk.
    Fd current(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const std::string_view part : splitName(name)) {
        if (!current) break;
        current = Fd(::openat(current.get(), std::string(part).c_str(),
                              O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return current;
}

/// Makes the folders of `name` that are missing below `root` and opens the last.
Fd makeFoldersBeneath(int root, const std::string& name) {
    Fd current(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const std::string_view part : splitName(name)) {
        if (!current) return current;
        const std::string step(part);
        // EEXIST is accepted so folders made by earlier entries are reused; the following open
        // refuses an existing link or file of that name.
        if (::mkdirat(current.get(), step.c_str(), 0755) != 0 && errno != EEXIST) return Fd();
        current = Fd(
            ::openat(current.get(), step.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    // Whatever the walk found is checked once more by a lookup confined to `root`.
    return current ? openFolderBeneath(root, name) : Fd();
}

/// The entry's kind for the checks.
PackageEntryChecks::Kind entryKind(archive_entry* entry) {
    using Kind = PackageEntryChecks::Kind;
    // The link name is tested first, so a hard-link header counts as Hardlink whatever file type
    // it carries.
    if (archive_entry_hardlink(entry)) return Kind::Hardlink;
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
            return Kind::File;
        case AE_IFDIR:
            return Kind::Folder;
        case AE_IFLNK:
            return Kind::Symlink;
        default:
            return Kind::Other;
    }
}

std::string archiveError(archive* a, std::string_view what) {
    const char* text = archive_error_string(a);
    return std::string(what) + (text ? std::string(": ") + text : std::string());
}

/// Writes the entry's data into the new file `fd`, holes and all.
bool writeData(archive* in, int fd, la_int64_t size) {
    const void* block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    while (true) {
        // Each block carries its own offset and gaps are never written, so holes stay holes. A
        // block reaching past the announced size is refused: with size 10, 4 bytes at offset 8
        // fail since 4 > 10 - 8.
        const int status = archive_read_data_block(in, &block, &length, &offset);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK || offset < 0 || offset > size ||
            static_cast<uint64_t>(length) > static_cast<uint64_t>(size - offset))
            return false;
        const char* bytes = static_cast<const char*>(block);
        while (length > 0) {
            // An interrupted write is repeated and a short one goes on from where it stopped; a
            // zero-byte or failed write ends the entry.
            const ssize_t n = ::pwrite(fd, bytes, length, offset);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes += n;
            length -= static_cast<size_t>(n);
            offset += n;
        }
    }
    // Extends the file to `size` when the data ended in a hole.
    return ::ftruncate(fd, size) == 0;
}

/// Puts one checked entry (canonical `name`) below `root`; empty when done.
std::string writeEntry(archive* in, archive_entry* entry, PackageEntryChecks::Kind kind,
                       const std::string& name, int root) {
    using Kind = PackageEntryChecks::Kind;
    if (name.empty()) return {};  // "./" itself: the folder exists already
    const std::string problem = "cannot unpack " + name;
    // Missing parent folders are made here, so an entry may come before the folder entries that
    // hold it.
    const Fd parent = makeFoldersBeneath(root, parentOf(name));
    if (!parent) return problem + ": " + std::strerror(errno);
    const std::string base = baseOf(name);
    // Only permission bits within 0755 are kept, so set-id, sticky and group or other write bits
    // are dropped.
    const mode_t mode = archive_entry_perm(entry) & 0755;
    switch (kind) {
        case Kind::File: {
            // O_EXCL with O_NOFOLLOW refuses any existing name, a link included. The file starts
            // owner-only and gets its mode only after its data is written.
            const Fd file(::openat(parent.get(), base.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!file) return problem + ": " + std::strerror(errno);
            if (!writeData(in, file.get(), archive_entry_size(entry)))
                return archive_errno(in) != 0 ? archiveError(in, "damaged package") : problem;
            if (::fchmod(file.get(), mode) != 0) return problem;
            return {};
        }
        case Kind::Folder: {
            // EEXIST is accepted for a folder implied by an earlier entry; the open then requires
            // a real folder, not a link. A mode of 0555 ends as 0755.
            if (::mkdirat(parent.get(), base.c_str(), 0755) != 0 && errno != EEXIST)
                return problem + ": " + std::strerror(errno);
            const Fd folder = openFolderBeneath(parent.get(), base);
            // Kept writable by its owner so that later entries can go into it.
            if (!folder || ::fchmodat(parent.get(), base.c_str(), mode | 0700, 0) != 0)
                return problem;
            return {};
        }
        case Kind::Symlink:
            // The target text is stored as given; PackageEntryChecks walked it when the entry was
            // checked and walks it again in finish().
            if (::symlinkat(archive_entry_symlink(entry), parent.get(), base.c_str()) != 0)
                return problem + ": " + std::strerror(errno);
            return {};
        case Kind::Hardlink: {
            // check() accepted this entry only with a canonical, already recorded target, which
            // the dereference relies on. On disk the target must then be a regular file, seen
            // without following links, before linkat, which does not follow a link either.
            const std::string target = *normalEntryName(archive_entry_hardlink(entry));
            const Fd from = openFolderBeneath(root, parentOf(target));
            struct stat info {};
            if (!from ||
                ::fstatat(from.get(), baseOf(target).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(info.st_mode))
                return "link outside the folder: " + name;
            if (::linkat(from.get(), baseOf(target).c_str(), parent.get(), base.c_str(), 0) != 0)
                return problem + ": " + std::strerror(errno);
            return {};
        }
        case Kind::Other:
            break;
    }
    return "special file: " + name;
}

}  // namespace

bool unpackArchive(const std::string& archiveFile, const std::string& staging, std::string& error) {
    ReadArchive in(archive_read_new());
    if (!in) {
        error = "out of memory";
        return false;
    }
    // Only the tar formats are enabled, with gzip as the one filter; any other archive fails to
    // open or to read.
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    archive_read_support_format_gnutar(in.get());
    // The staging folder itself must not be a link, and all writing goes through this descriptor.
    const Fd root(::open(staging.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) {
        error = "cannot open " + staging;
        return false;
    }
    if (archive_read_open_filename(in.get(), archiveFile.c_str(), 64 * 1024) != ARCHIVE_OK) {
        error = archiveError(in.get(), "not a package");
        return false;
    }
    PackageEntryChecks checks;
    uint64_t total = 0;
    size_t entries = 0;
    while (true) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(in.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK) {
            error = archiveError(in.get(), "damaged package");
            return false;
        }
        // Counted per header, folders and links included.
        if (++entries > kMaxEntries) {
            error = "too many entries";
            return false;
        }
        const char* rawName = archive_entry_pathname(entry);
        const char* rawLink = archive_entry_hardlink(entry);
        // A hard link's name comes first, a symbolic link's target otherwise. A missing entry name
        // becomes the empty string, which check() refuses.
        if (!rawLink) rawLink = archive_entry_symlink(entry);
        const PackageEntryChecks::Kind kind = entryKind(entry);
        std::string name;
        error = checks.check(kind, rawName ? rawName : "", rawLink ? rawLink : "", name);
        if (!error.empty()) return false;
        const la_int64_t size = archive_entry_size(entry);
        // Written as size > max - total so the sum cannot overflow, and total never exceeds the
        // max, so the subtraction cannot wrap. With total at max - 100, a 200-byte entry is
        // refused; a negative size is refused too.
        if (size < 0 || static_cast<uint64_t>(size) > kMaxUnpackedBytes - total) {
            error = "package too large";
            return false;
        }
        total += static_cast<uint64_t>(size);
        error = writeEntry(in.get(), entry, kind, name, root.get());
        if (!error.empty()) return false;
    }
    // Run after the loop because a later link can redirect an earlier one; by then every entry is
    // already on disk in the staging folder.
    error = checks.finish();
    return error.empty();
}

}  // namespace sonomorph
