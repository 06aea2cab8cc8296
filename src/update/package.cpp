/*
 * Checks a downloaded package and puts it in place. verifyPackage reads the whole file and tests
 * its detached signature. PackageEntryChecks decides from entry names alone whether each archive
 * entry may be unpacked. unpackPackage has the update plug-in unpack into a fresh temporary folder
 * beside the target, then renames that folder over the target. installPackage runs these steps in
 * that order, verification before any unpacking and registration last, so a failure at any step
 * leaves nothing registered. PackageEntryChecks keeps every name seen and every symbolic link in
 * two maps, so check() must see entries in archive order and finish() must come after the last.
 */
#include "update/package.h"

#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include "platform/shell_paths.h"
#include "update/entry_names.h"
#include "update/update_module.h"

namespace sonomorph {

namespace fs = std::filesystem;

namespace {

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
    // Clearing the path makes the destructor do nothing, so release() belongs only after the
    // folder has been moved to where it stays.
    void release() { folder_.clear(); }

  private:
    fs::path folder_;
};

// Joins the parts with single slashes into a key of links_: {"a","b"} gives "a/b", and an empty
// vector gives the empty string, the top folder.
std::string joinName(const std::vector<std::string>& parts) {
    std::string name;
    for (const auto& part : parts) {
        if (!name.empty()) name += '/';
        name += part;
    }
    return name;
}

/// As many links as the kernel follows in one lookup; more is a loop or an attack.
constexpr int kMaxLinkHops = 40;

/// A fresh folder beside `folder` for unpacking, named so no package entry can clash.
std::string makeTempBeside(const fs::path& folder, std::string_view tag) {
    // For folder /d/components/x and tag "new" the pattern is /d/components/.x.new.XXXXXX. mkdtemp
    // replaces the X's in place and creates the folder with owner-only permissions.
    std::string pattern = (folder.parent_path() /
                           ("." + folder.filename().string() + "." + std::string(tag) + ".XXXXXX"))
                              .string();
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

}  // namespace

bool verifyPackage(const std::string& packageFile, std::string_view signature,
                   std::string_view publicKeyBase64) {
    // sodium_init must succeed before any other libsodium call, and a signature of any length
    // other than crypto_sign_BYTES is refused before the key is decoded.
    if (sodium_init() < 0 || signature.size() != crypto_sign_BYTES) return false;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
    size_t keyLength = 0;
    const char* end = nullptr;
    // The key must decode to exactly crypto_sign_PUBLICKEYBYTES and use up the whole string, so a
    // short key or trailing characters both give false.
    if (sodium_base642bin(key.data(), key.size(), publicKeyBase64.data(), publicKeyBase64.size(),
                          nullptr, &keyLength, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        keyLength != key.size() || end != publicKeyBase64.data() + publicKeyBase64.size())
        return false;

    std::ifstream in(packageFile, std::ios::binary);
    std::error_code error;
    // The size is read before the file, so an oversized package is refused without allocating; the
    // signature covers the whole file, held in memory at once.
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
    // Example: "./a//./b/" loses its "./" prefix, then the parts "a", "", ".", "b", "" become
    // "a/b". ".//x" becomes "/x" once the prefix is stripped, and is refused as absolute.
    if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
    while (name.substr(0, 2) == "./") name.remove_prefix(2);
    if (!name.empty() && name.front() == '/') return std::nullopt;
    std::string normal;
    while (!name.empty()) {
        const size_t slash = name.find('/');
        const std::string_view part = name.substr(0, slash);
        // ".." is refused anywhere, even where it would stay inside, as in "a/../b".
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

// A fresh PackageEntryChecks knows no other entry, so only this link itself can redirect the walk;
// the error text is dropped.
bool linkStaysInside(std::string_view linkName, std::string_view target) {
    const auto normal = normalEntryName(linkName);
    if (!normal || normal->empty()) return false;
    PackageEntryChecks checks;
    std::string ignored;
    return checks.check(PackageEntryChecks::Kind::Symlink, *normal, target, ignored).empty();
}

// Tests each ancestor folder, that is each prefix ending before a slash: for "x/y/z" it looks up
// "x" and "x/y", never "x/y/z" itself.
bool PackageEntryChecks::throughLink(const std::string& name) const {
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1))
        if (links_.count(std::string_view(name).substr(0, slash))) return true;
    return false;
}

// Walks the target one part at a time from the link's folder without touching the disk, so a part
// that names no link is taken as a folder. Example: link "a/l" to "../b" starts at [a]; ".."
// climbs to the top and "b" ends at [b], inside. Link "l" to "../x" starts at the top, so its ".."
// already leaves.
bool PackageEntryChecks::resolvesInside(const std::string& linkName,
                                        std::string_view target) const {
    if (target.empty() || target.front() == '/' || target.find('\0') != std::string_view::npos)
        return false;
    // The parts still to walk, last first, and where the walk stands.
    std::vector<std::string> pending;
    // Reversed so that back() is the next part to walk; a link's parts are pushed in reverse for
    // the same reason.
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
        // The target's parts go ahead of what remained, so walking "a/l/c" with l pointing at "d"
        // goes on as "a/d/c".
        const auto parts = splitName(link->second);
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.emplace_back(*it);
    }
    // The walk never went above the top; the path it ends at may still name nothing that exists.
    return true;
}

std::string PackageEntryChecks::check(Kind kind, std::string_view name, std::string_view link,
                                      std::string& normal) {
    const auto canonical = normalEntryName(name);
    // Messages show the name only up to its first NUL.
    const std::string shown(name.substr(0, name.find('\0')));
    if (!canonical) return "entry outside the folder: " + shown;
    normal = *canonical;
    // Only "./" and its spellings canonicalise to empty; as a folder entry it is accepted but not
    // recorded.
    if (normal.empty()) {
        if (kind == Kind::Folder) return {};  // the folder itself
        return "entry outside the folder: " + shown;
    }
    if (kind == Kind::Other) return "special file: " + shown;
    // Tested before repeats, so a name below a link is reported as such even when it was seen
    // before.
    if (throughLink(normal)) return "entry through a link: " + shown;
    // A folder may repeat a folder, explicit or implied by a deeper name, and then changes
    // nothing; any other repeat is refused, such as a file named like an earlier folder.
    if (const auto earlier = kinds_.find(normal); earlier != kinds_.end()) {
        if (kind != Kind::Folder || earlier->second != Kind::Folder)
            return "entry repeated: " + shown;
        return {};
    }
    // The target must already be recorded as a file or as a hard link to one: "b" and then "a"
    // linking to "b" passes, but the reverse order is refused.
    if (kind == Kind::Hardlink) {
        const auto target = normalEntryName(link);
        if (!target || target->empty() || throughLink(*target))
            return "link outside the folder: " + shown;
        const auto file = kinds_.find(*target);
        if (file == kinds_.end() || (file->second != Kind::File && file->second != Kind::Hardlink))
            return "link outside the folder: " + shown;
    }
    // Each ancestor is recorded as an implied folder; emplace keeps an earlier kind, so an
    // ancestor already recorded as a file makes this entry refused.
    for (size_t slash = normal.find('/'); slash != std::string::npos;
         slash = normal.find('/', slash + 1)) {
        const auto folder = kinds_.emplace(normal.substr(0, slash), Kind::Folder).first;
        if (folder->second != Kind::Folder) return "entry below a file: " + shown;
    }
    if (kind == Kind::Symlink) {
        // Resolved with itself known, as the kernel would: a link through itself loops.
        links_.emplace(normal, std::string(link));
        // A link that leads out is removed again, so later walks do not pass through it.
        if (!resolvesInside(normal, link)) {
            links_.erase(normal);
            return "link outside the folder: " + shown;
        }
    }
    // Recorded only after every test passed.
    kinds_.emplace(normal, kind);
    return {};
}

std::string PackageEntryChecks::finish() const {
    // Each link is walked again with all links known. Example: "d/a" to "b/../.." passes alone,
    // ending at the top. A later link "d/b" to "." sends its walk back to d, so the second ".."
    // leaves the folder.
    for (const auto& [name, target] : links_)
        if (!resolvesInside(name, target)) return "link outside the folder: " + name;
    return {};
}

bool unpackPackage(const std::string& archiveFile, const std::string& folder,
                   std::string_view requiredProgram, std::string& error) {
    const UpdateModule* module = updateModule();
    if (!module) {
        error = updateModuleError();
        return false;
    }
    const fs::path target = fs::path(folder).lexically_normal();
    std::error_code fsError;
    // Errors are not checked here; a missing parent then shows up as mkdtemp failing.
    fs::create_directories(target.parent_path(), fsError);
    const std::string staging = makeTempBeside(target, "new");
    if (staging.empty()) {
        error = "cannot create a folder beside " + target.string();
        return false;
    }
    // From here on, each early return removes the staging folder and whatever was unpacked into
    // it.
    FolderGuard stagingGuard{fs::path(staging)};
    // The package is unpacked relative to a descriptor of the real folder.
    const fs::path real = fs::canonical(staging, fsError);
    // A canonicalisation error leaves `error` empty, so the generic message below covers it.
    if (fsError || !module->unpackArchive(archiveFile, real.string(), error)) {
        if (error.empty()) error = "cannot unpack into " + staging;
        return false;
    }
    ::chmod(staging.c_str(), 0755);
    if (!requiredProgram.empty()) {
        const std::string program = staging + "/" + std::string(requiredProgram);
        struct stat info {};
        // lstat does not follow links, so a symbolic link named like the program is refused, as is
        // a file without the owner's execute bit.
        if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            (info.st_mode & S_IXUSR) == 0) {
            error = "the package holds no program " + std::string(requiredProgram);
            return false;
        }
    }

    // Swap the new folder in; an older one is kept until the new one is in place.
    std::string old;
    // symlink_status counts a dangling link at the target as present, so it too is moved aside.
    if (fs::exists(fs::symlink_status(target, fsError))) {
        old = makeTempBeside(target, "old");
        // The old folder goes inside a second temporary folder under the name "folder", so it can
        // still be restored until the new one is in place.
        if (old.empty() || ::rename(target.c_str(), (fs::path(old) / "folder").c_str()) != 0) {
            error = "cannot replace " + target.string();
            if (!old.empty()) fs::remove_all(old, fsError);
            return false;
        }
    }
    // Between the two renames the target name is briefly absent; if this rename fails, the old
    // folder is renamed back and its holder removed.
    if (::rename(staging.c_str(), target.c_str()) != 0) {
        error = "cannot replace " + target.string();
        if (!old.empty()) {
            ::rename((fs::path(old) / "folder").c_str(), target.c_str());
            fs::remove_all(old, fsError);
        }
        return false;
    }
    // Released only after the rename, once staging has become the target; removing it then would
    // delete the new component.
    stagingGuard.release();
    if (!old.empty()) fs::remove_all(old, fsError);
    return true;
}

std::string dataFolder() {
    // XDG_DATA_HOME=/x gives /x/brindlecap; when it is unset, empty or relative the result is the
    // home folder's .local/share/brindlecap.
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
    // The signature is checked over the whole file before anything is unpacked, and registration
    // comes only after the program was found.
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
