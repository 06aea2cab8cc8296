#pragma once
// Pieces of a canonical archive entry name (see normalEntryName), shared by the checks
// of a package and the unpacking.

#include <string>
#include <string_view>
#include <vector>

namespace sonomorph {

/// Splits a canonical name (no empty parts) at its slashes.
inline std::vector<std::string_view> splitName(std::string_view name) {
    std::vector<std::string_view> parts;
    while (!name.empty()) {
        const size_t slash = name.find('/');
        parts.push_back(name.substr(0, slash));
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return parts;
}

/// The folder part of a name; empty at the top.
inline std::string parentOf(std::string_view name) {
    const size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(name.substr(0, slash));
}

/// The last part of a name.
inline std::string baseOf(std::string_view name) {
    const size_t slash = name.rfind('/');
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

}  // namespace sonomorph
