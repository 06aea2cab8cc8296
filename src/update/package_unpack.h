#pragma once
// The unpacking of a component package (libarchive), inside the update plug-in.

#include <string>

namespace sonomorph {

/// Unpacks every entry of the gzip-compressed tar `archiveFile` below the existing,
/// empty, canonical folder `staging`, after the checks of PackageEntryChecks and within
/// the size limits; false with `error` on the first problem, and whatever was unpacked
/// is left for the caller to remove.
bool unpackArchive(const std::string& archiveFile, const std::string& staging, std::string& error);

}  // namespace sonomorph
