#include "update/package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include "platform/shell_paths.h"

namespace sonomorph {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxUnpackedBytes = 1ull << 30;
constexpr size_t kMaxEntries = 10000;

struct ReadArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ReadArchive = std::unique_ptr<archive, ReadArchiveDeleter>;

/// Removes a folder tree when it goes out of scope, unless released.
class FolderGuard {
  public:
    explicit FolderGuard(fs::path folder) : folder_(std::move(folder)) {}
    ~FolderGuard() {
        if (folder_.empty()) return;
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;
    void release() { folder_.clear(); }

  private:
    fs::path folder_;
};

/// Splits a canonical name (no empty parts) at its slashes.
std::vector<std::string_view> splitName(std::string_view name) {
    std::vector<std::string_view> parts;
    while (!name.empty()) {
        const size_t slash = name.find('/');
        parts.push_back(name.substr(0, slash));
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return parts;
}

std::string joinName(const std::vector<std::string>& parts) {
    std::string name;
    for (const auto& part : parts) {
        if (!name.empty()) name += '/';
        name += part;
    }
    return name;
}

std::string parentOf(std::string_view name) {
    const size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(name.substr(0, slash));
}

std::string baseOf(std::string_view name) {
    const size_t slash = name.rfind('/');
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

/// As many links as the kernel follows in one lookup; more is a loop or an attack.
constexpr int kMaxLinkHops = 40;

/// A descriptor closed when it goes out of scope.
class Fd {
  public:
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
    const long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    if (fd >= 0) return Fd(static_cast<int>(fd));
    if (errno != ENOSYS && errno != EPERM && errno != E2BIG) return Fd();
#endif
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
        const int status = archive_read_data_block(in, &block, &length, &offset);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK || offset < 0 || offset > size ||
            static_cast<uint64_t>(length) > static_cast<uint64_t>(size - offset))
            return false;
        const char* bytes = static_cast<const char*>(block);
        while (length > 0) {
            const ssize_t n = ::pwrite(fd, bytes, length, offset);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes += n;
            length -= static_cast<size_t>(n);
            offset += n;
        }
    }
    return ::ftruncate(fd, size) == 0;
}

/// Puts one checked entry (canonical `name`) below `root`; empty when done.
std::string writeEntry(archive* in, archive_entry* entry, PackageEntryChecks::Kind kind,
                       const std::string& name, int root) {
    using Kind = PackageEntryChecks::Kind;
    if (name.empty()) return {};  // "./" itself: the folder exists already
    const std::string problem = "cannot unpack " + name;
    const Fd parent = makeFoldersBeneath(root, parentOf(name));
    if (!parent) return problem + ": " + std::strerror(errno);
    const std::string base = baseOf(name);
    const mode_t mode = archive_entry_perm(entry) & 0755;
    switch (kind) {
        case Kind::File: {
            const Fd file(::openat(parent.get(), base.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!file) return problem + ": " + std::strerror(errno);
            if (!writeData(in, file.get(), archive_entry_size(entry)))
                return archive_errno(in) != 0 ? archiveError(in, "damaged package") : problem;
            if (::fchmod(file.get(), mode) != 0) return problem;
            return {};
        }
        case Kind::Folder: {
            if (::mkdirat(parent.get(), base.c_str(), 0755) != 0 && errno != EEXIST)
                return problem + ": " + std::strerror(errno);
            const Fd folder = openFolderBeneath(parent.get(), base);
            // Kept writable by its owner so that later entries can go into it.
            if (!folder || ::fchmodat(parent.get(), base.c_str(), mode | 0700, 0) != 0)
                return problem;
            return {};
        }
        case Kind::Symlink:
            if (::symlinkat(archive_entry_symlink(entry), parent.get(), base.c_str()) != 0)
                return problem + ": " + std::strerror(errno);
            return {};
        case Kind::Hardlink: {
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

/// Unpacks every entry below `staging`; false with `error` on the first problem.
bool unpackInto(const std::string& archiveFile, const fs::path& staging, std::string& error) {
    ReadArchive in(archive_read_new());
    if (!in) {
        error = "out of memory";
        return false;
    }
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    archive_read_support_format_gnutar(in.get());
    const Fd root(::open(staging.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) {
        error = "cannot open " + staging.string();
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
        if (++entries > kMaxEntries) {
            error = "too many entries";
            return false;
        }
        const char* rawName = archive_entry_pathname(entry);
        const char* rawLink = archive_entry_hardlink(entry);
        if (!rawLink) rawLink = archive_entry_symlink(entry);
        const PackageEntryChecks::Kind kind = entryKind(entry);
        std::string name;
        error = checks.check(kind, rawName ? rawName : "", rawLink ? rawLink : "", name);
        if (!error.empty()) return false;
        const la_int64_t size = archive_entry_size(entry);
        if (size < 0 || static_cast<uint64_t>(size) > kMaxUnpackedBytes - total) {
            error = "package too large";
            return false;
        }
        total += static_cast<uint64_t>(size);
        error = writeEntry(in.get(), entry, kind, name, root.get());
        if (!error.empty()) return false;
    }
    error = checks.finish();
    return error.empty();
}

/// A fresh folder beside `folder` for unpacking, named so no package entry can clash.
std::string makeTempBeside(const fs::path& folder, std::string_view tag) {
    std::string pattern = (folder.parent_path() /
                           ("." + folder.filename().string() + "." + std::string(tag) + ".XXXXXX"))
                              .string();
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

}  // namespace

bool verifyPackage(const std::string& packageFile, std::string_view signature,
                   std::string_view publicKeyBase64) {
    if (sodium_init() < 0 || signature.size() != crypto_sign_BYTES) return false;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
    size_t keyLength = 0;
    const char* end = nullptr;
    if (sodium_base642bin(key.data(), key.size(), publicKeyBase64.data(), publicKeyBase64.size(),
                          nullptr, &keyLength, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        keyLength != key.size() || end != publicKeyBase64.data() + publicKeyBase64.size())
        return false;

    std::ifstream in(packageFile, std::ios::binary);
    std::error_code error;
    const uintmax_t size = fs::file_size(packageFile, error);
    if (!in || error || size > kMaxPackageBytes) return false;
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    if (!bytes.empty() &&
        !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       bytes.data(), bytes.size(), key.data()) == 0;
}

std::optional<std::string> normalEntryName(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
    while (name.substr(0, 2) == "./") name.remove_prefix(2);
    if (!name.empty() && name.front() == '/') return std::nullopt;
    std::string normal;
    while (!name.empty()) {
        const size_t slash = name.find('/');
        const std::string_view part = name.substr(0, slash);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") {
            if (!normal.empty()) normal += '/';
            normal += part;
        }
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return normal;
}

bool safeEntryName(std::string_view name) {
    const auto normal = normalEntryName(name);
    return normal && !normal->empty();
}

bool linkStaysInside(std::string_view linkName, std::string_view target) {
    const auto normal = normalEntryName(linkName);
    if (!normal || normal->empty()) return false;
    PackageEntryChecks checks;
    std::string ignored;
    return checks.check(PackageEntryChecks::Kind::Symlink, *normal, target, ignored).empty();
}

bool PackageEntryChecks::throughLink(const std::string& name) const {
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1))
        if (links_.count(std::string_view(name).substr(0, slash))) return true;
    return false;
}

bool PackageEntryChecks::resolvesInside(const std::string& linkName,
                                        std::string_view target) const {
    if (target.empty() || target.front() == '/' || target.find('\0') != std::string_view::npos)
        return false;
    // The parts still to walk, last first, and where the walk stands.
    std::vector<std::string> pending;
    for (const auto part : splitName(target)) pending.emplace_back(part);
    std::reverse(pending.begin(), pending.end());
    std::vector<std::string> where;
    const std::string folder = parentOf(linkName);
    for (const auto part : splitName(folder)) where.emplace_back(part);
    int hops = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.back());
        pending.pop_back();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (where.empty()) return false;  // above the top: out of the folder
            where.pop_back();
            continue;
        }
        where.push_back(part);
        const auto link = links_.find(joinName(where));
        if (link == links_.end()) continue;
        // Through one of the package's links: go on from its folder along its target.
        if (++hops > kMaxLinkHops || link->second.empty() || link->second.front() == '/')
            return false;
        where.pop_back();
        const auto parts = splitName(link->second);
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.emplace_back(*it);
    }
    return true;
}

std::string PackageEntryChecks::check(Kind kind, std::string_view name, std::string_view link,
                                      std::string& normal) {
    const auto canonical = normalEntryName(name);
    const std::string shown(name.substr(0, name.find('\0')));
    if (!canonical) return "entry outside the folder: " + shown;
    normal = *canonical;
    if (normal.empty()) {
        if (kind == Kind::Folder) return {};  // the folder itself
        return "entry outside the folder: " + shown;
    }
    if (kind == Kind::Other) return "special file: " + shown;
    if (throughLink(normal)) return "entry through a link: " + shown;
    if (const auto earlier = kinds_.find(normal); earlier != kinds_.end()) {
        if (kind != Kind::Folder || earlier->second != Kind::Folder)
            return "entry repeated: " + shown;
        return {};
    }
    if (kind == Kind::Hardlink) {
        const auto target = normalEntryName(link);
        if (!target || target->empty() || throughLink(*target))
            return "link outside the folder: " + shown;
        const auto file = kinds_.find(*target);
        if (file == kinds_.end() || (file->second != Kind::File && file->second != Kind::Hardlink))
            return "link outside the folder: " + shown;
    }
    for (size_t slash = normal.find('/'); slash != std::string::npos;
         slash = normal.find('/', slash + 1)) {
        const auto folder = kinds_.emplace(normal.substr(0, slash), Kind::Folder).first;
        if (folder->second != Kind::Folder) return "entry below a file: " + shown;
    }
    if (kind == Kind::Symlink) {
        // Resolved with itself known, as the kernel would: a link through itself loops.
        links_.emplace(normal, std::string(link));
        if (!resolvesInside(normal, link)) {
            links_.erase(normal);
            return "link outside the folder: " + shown;
        }
    }
    kinds_.emplace(normal, kind);
    return {};
}

std::string PackageEntryChecks::finish() const {
    for (const auto& [name, target] : links_)
        if (!resolvesInside(name, target)) return "link outside the folder: " + name;
    return {};
}

bool unpackPackage(const std::string& archiveFile, const std::string& folder,
                   std::string_view requiredProgram, std::string& error) {
    const fs::path target = fs::path(folder).lexically_normal();
    std::error_code fsError;
    fs::create_directories(target.parent_path(), fsError);
    const std::string staging = makeTempBeside(target, "new");
    if (staging.empty()) {
        error = "cannot create a folder beside " + target.string();
        return false;
    }
    FolderGuard stagingGuard{fs::path(staging)};
    // The package is unpacked relative to a descriptor of the real folder.
    const fs::path real = fs::canonical(staging, fsError);
    if (fsError || !unpackInto(archiveFile, real, error)) {
        if (error.empty()) error = "cannot unpack into " + staging;
        return false;
    }
    ::chmod(staging.c_str(), 0755);
    if (!requiredProgram.empty()) {
        const std::string program = staging + "/" + std::string(requiredProgram);
        struct stat info {};
        if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            (info.st_mode & S_IXUSR) == 0) {
            error = "the package holds no program " + std::string(requiredProgram);
            return false;
        }
    }

    // Swap the new folder in; an older one is kept until the new one is in place.
    std::string old;
    if (fs::exists(fs::symlink_status(target, fsError))) {
        old = makeTempBeside(target, "old");
        if (old.empty() || ::rename(target.c_str(), (fs::path(old) / "folder").c_str()) != 0) {
            error = "cannot replace " + target.string();
            if (!old.empty()) fs::remove_all(old, fsError);
            return false;
        }
    }
    if (::rename(staging.c_str(), target.c_str()) != 0) {
        error = "cannot replace " + target.string();
        if (!old.empty()) {
            ::rename((fs::path(old) / "folder").c_str(), target.c_str());
            fs::remove_all(old, fsError);
        }
        return false;
    }
    stagingGuard.release();
    if (!old.empty()) fs::remove_all(old, fsError);
    return true;
}

std::string dataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const std::string base =
        xdg && xdg[0] == '/' ? std::string(xdg) : homeFolder() + "/.local/share";
    return base + "/brindlecap";
}

std::string componentFolder(const ComponentInfo& component) {
    return dataFolder() + "/components/" + std::string(component.name);
}

bool installPackage(const ComponentInfo& component, const std::string& packageFile,
                    std::string_view signature, std::string_view publicKeyBase64,
                    const std::string& storeFile, std::string& error) {
    if (!verifyPackage(packageFile, signature, publicKeyBase64)) {
        error = "the package's signature does not verify";
        return false;
    }
    const std::string folder = componentFolder(component);
    if (!unpackPackage(packageFile, folder, component.program, error)) return false;
    const std::string program = folder + "/" + std::string(component.program);
    if (!registerComponent(component, program, storeFile)) {
        error = "cannot store the component's path";
        return false;
    }
    return true;
}

}  // namespace sonomorph
