// A component package's entry checks, without an archive or a disk: each input line is
// one entry, "<kind><name>\t<link>" with kind f (file), d (folder), s (symbolic link),
// h (hard link) or anything else (a special file).
// seeds: fuzz/seeds/packageentries
// max_len: 4096
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/package.h"

namespace {

using sonomorph::PackageEntryChecks;

PackageEntryChecks::Kind kindOf(char c) {
    switch (c) {
        case 'f':
            return PackageEntryChecks::Kind::File;
        case 'd':
            return PackageEntryChecks::Kind::Folder;
        case 's':
            return PackageEntryChecks::Kind::Symlink;
        case 'h':
            return PackageEntryChecks::Kind::Hardlink;
        default:
            return PackageEntryChecks::Kind::Other;
    }
}

/// What every accepted name must be: relative, no "." or ".." or empty parts.
bool canonical(std::string_view name) {
    if (name.empty()) return true;
    if (name.front() == '/' || name.back() == '/') return false;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t slash = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = slash + 1;
    }
    return name.find('\0') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    PackageEntryChecks checks;
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        if (line.empty()) continue;
        const PackageEntryChecks::Kind kind = kindOf(line.front());
        line.remove_prefix(1);
        const size_t tab = line.find('\t');
        const std::string_view name = line.substr(0, tab);
        const std::string_view link =
            tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);

        const auto normal = sonomorph::normalEntryName(name);
        // A canonical name is its own canonical form ("" is the folder itself).
        if (normal && (!canonical(*normal) ||
                       (!normal->empty() && sonomorph::normalEntryName(*normal) != normal)))
            __builtin_trap();
        std::string accepted;
        if (!checks.check(kind, name, link, accepted).empty()) break;
        if (!normal || accepted != *normal) __builtin_trap();
    }
    checks.finish();
    return 0;
}
