#pragma once
// Component packages: a gzip-compressed tar archive plus a detached Ed25519 signature
// of its bytes made with the maker's key. A package is checked before anything of it
// is unpacked, unpacked only into its own folder, and nothing in it is run to install.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/components.h"

namespace sonomorph {

/// Size of a detached signature, in bytes.
inline constexpr size_t kSignatureBytes = 64;
/// Packages larger than this are refused before they are read.
inline constexpr uint64_t kMaxPackageBytes = 256u << 20;

/// True when `signature` (64 raw bytes) is the maker's signature of `packageFile`
/// under `publicKeyBase64` (32 bytes, standard base64). Any malformed input is false.
bool verifyPackage(const std::string& packageFile, std::string_view signature,
                   std::string_view publicKeyBase64);

/// The canonical form of an archive entry's name: leading "./" and "." parts dropped,
/// repeated and trailing slashes collapsed. Refused (nullopt): empty, NUL-containing,
/// absolute (also after "./" is stripped) and any name with a ".." part. A name that
/// is only the folder itself ("./") gives an empty string.
std::optional<std::string> normalEntryName(std::string_view name);

/// An archive entry's name that stays inside the folder it unpacks into.
bool safeEntryName(std::string_view name);

/// A symbolic link at `linkName` pointing at `target` stays inside the folder, on its
/// own (no other links of the package taken into account).
bool linkStaysInside(std::string_view linkName, std::string_view target);

/// The checks of a package's entries, in archive order, without touching the disk:
/// names are normalised; no entry goes through one of the package's symbolic links or
/// repeats an earlier name (folders aside); a symbolic link's target, resolved from the
/// link's folder through the package's own links, never leaves the folder; a hard link
/// names a regular file unpacked before it. finish() checks the links once more with
/// all of them known, since a later link can redirect an earlier one.
class PackageEntryChecks {
  public:
    enum class Kind { File, Folder, Symlink, Hardlink, Other };

    /// Empty when the entry may be unpacked (its canonical name then in `normal`);
    /// otherwise why the package is refused.
    std::string check(Kind kind, std::string_view name, std::string_view link, std::string& normal);
    /// Empty when every symbolic link still stays inside.
    std::string finish() const;

  private:
    bool throughLink(const std::string& name) const;
    bool resolvesInside(const std::string& linkName, std::string_view target) const;

    std::map<std::string, Kind, std::less<>> kinds_;         // every name made, folders implied too
    std::map<std::string, std::string, std::less<>> links_;  // symbolic link -> target
};

/// Unpacks `archiveFile` into `folder`, which it replaces only when every entry was
/// unpacked and `requiredProgram` (a name inside the folder; empty: none) is then a
/// regular executable file; on failure `folder` is as before and `error` says why.
/// Refused: whatever PackageEntryChecks refuses (names leaving the folder, links
/// resolving out of it, hard links to anything but the package's regular files,
/// device files, FIFOs and sockets) and archives beyond the size limits. Everything
/// is written by descriptor below the unpacking folder, never through a link.
/// Set-id bits are dropped; owners are not restored. The unpacking itself is the update
/// plug-in's: without it this fails with the plug-in's error.
bool unpackPackage(const std::string& archiveFile, const std::string& folder,
                   std::string_view requiredProgram, std::string& error);

/// ${XDG_DATA_HOME:-~/.local/share}/brindlecap, where packages are downloaded to.
std::string dataFolder();
/// dataFolder()/components/<name>: where a component is unpacked.
std::string componentFolder(const ComponentInfo& component);

/// Checks, unpacks and registers a downloaded package: the signature must verify,
/// the archive must unpack and hold the component's program as a regular file; then
/// its path is stored as the component's "Path" in `storeFile`. Nothing is registered
/// on any failure, and `error` says why.
bool installPackage(const ComponentInfo& component, const std::string& packageFile,
                    std::string_view signature, std::string_view publicKeyBase64,
                    const std::string& storeFile, std::string& error);

}  // namespace sonomorph
