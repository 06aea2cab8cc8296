#include "update/package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/shellpaths.h"

namespace sonomorph {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxUnpackedBytes = 1ull << 30;
constexpr size_t kMaxEntries = 10000;

struct ReadArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteArchiveDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
using ReadArchive = std::unique_ptr<archive, ReadArchiveDeleter>;
using WriteArchive = std::unique_ptr<archive, WriteArchiveDeleter>;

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

/// The name's parts without empty and "." parts; false when one is "..".
bool nameParts(std::string_view name, std::vector<std::string_view>& parts) {
    while (!name.empty()) {
        const size_t slash = name.find('/');
        const std::string_view part = name.substr(0, slash);
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return true;
}

std::string stripDotSlash(std::string_view name) {
    while (name.substr(0, 2) == "./") name.remove_prefix(2);
    return std::string(name);
}

/// The entry's checks; an empty result means it may be unpacked.
std::string entryProblem(archive_entry* entry) {
    const char* rawName = archive_entry_pathname(entry);
    const std::string name = rawName ? rawName : "";
    if (!safeEntryName(name)) return "entry outside the folder: " + name;
    if (const char* hardlink = archive_entry_hardlink(entry)) {
        if (!safeEntryName(hardlink)) return "link outside the folder: " + name;
        return {};
    }
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR:
            return {};
        case AE_IFLNK: {
            const char* target = archive_entry_symlink(entry);
            if (!target || !linkStaysInside(name, target))
                return "link outside the folder: " + name;
            return {};
        }
        default:
            return "special file: " + name;
    }
}

bool copyData(archive* in, archive* out) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
        const int status = archive_read_data_block(in, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return true;
        if (status != ARCHIVE_OK) return false;
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) return false;
    }
}

std::string archiveError(archive* a, std::string_view what) {
    const char* text = archive_error_string(a);
    return std::string(what) + (text ? std::string(": ") + text : std::string());
}

/// Unpacks every entry below `staging`; false with `error` on the first problem.
bool unpackInto(const std::string& archiveFile, const fs::path& staging, std::string& error) {
    ReadArchive in(archive_read_new());
    WriteArchive out(archive_write_disk_new());
    if (!in || !out) {
        error = "out of memory";
        return false;
    }
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    archive_read_support_format_gnutar(in.get());
    // Belt and braces: the names were checked already; these refuse the same things again
    // at the file system, including writing through a symbolic link. The names written
    // are absolute (below the staging folder), so the absolute-name check is ours alone.
    archive_write_disk_set_options(
        out.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_filename(in.get(), archiveFile.c_str(), 64 * 1024) != ARCHIVE_OK) {
        error = archiveError(in.get(), "not a package");
        return false;
    }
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
        if (std::string problem = entryProblem(entry); !problem.empty()) {
            error = std::move(problem);
            return false;
        }
        const la_int64_t size = archive_entry_size(entry);
        if (size < 0 || static_cast<uint64_t>(size) > kMaxUnpackedBytes - total) {
            error = "package too large";
            return false;
        }
        total += static_cast<uint64_t>(size);

        const std::string name = stripDotSlash(archive_entry_pathname(entry));
        if (name.empty()) continue;  // "./" itself: the folder exists already
        archive_entry_copy_pathname(entry, (staging / name).c_str());
        if (const char* hardlink = archive_entry_hardlink(entry))
            archive_entry_copy_hardlink(entry, (staging / stripDotSlash(hardlink)).c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK ||
            (archive_entry_size(entry) > 0 && !copyData(in.get(), out.get())) ||
            archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
            error = archiveError(out.get(), "cannot unpack " + name);
            if (archive_errno(in.get()) != 0) error = archiveError(in.get(), "damaged package");
            return false;
        }
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) {
        error = archiveError(out.get(), "cannot unpack");
        return false;
    }
    return true;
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

bool safeEntryName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos)
        return false;
    std::vector<std::string_view> parts;
    return nameParts(name, parts);
}

bool linkStaysInside(std::string_view linkName, std::string_view target) {
    if (target.empty() || target.front() == '/' || !safeEntryName(linkName)) return false;
    std::vector<std::string_view> where;
    nameParts(linkName, where);
    if (!where.empty()) where.pop_back();  // the link's own name
    // Walk the target from the link's folder; stepping above the top leaves the folder.
    while (!target.empty()) {
        const size_t slash = target.find('/');
        const std::string_view part = target.substr(0, slash);
        if (part == "..") {
            if (where.empty()) return false;
            where.pop_back();
        } else if (!part.empty() && part != ".") {
            where.push_back(part);
        }
        if (slash == std::string_view::npos) break;
        target.remove_prefix(slash + 1);
    }
    return true;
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
    // Without symbolic links in the prefix, the symlink check below only sees the package's.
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
