#pragma once
// The update check's pieces that need no window: the version comparison, the version
// file (a PAD program description) and the texts shown to the user.

#include <string>
#include <string_view>

namespace sonomorph {

/// True when `offered` is a later version than `own`. Both are up to four
/// dot-separated whole numbers (missing trailing parts count as 0); either text
/// without a dot, or with a part that is not a whole number, or with more than four
/// parts, gives false.
bool isNewer(std::string_view offered, std::string_view own);

/// What the update check reads from a version file.
struct PadVersionInfo {
    /// The document parsed and named a version.
    bool valid = false;
    /// "Program_Info" / "Program_Version", surrounding blanks trimmed.
    std::string programVersion;
    /// "Web_Info" / "Download_URLs" / "Primary_Download_URL", blanks trimmed.
    std::string primaryDownloadUrl;
};

/// Parses any bytes without failing. The elements are found by name below the
/// document element, the first of each counts; the encoding is taken from the
/// document (UTF-8, UTF-16, ISO-8859-1, US-ASCII and Windows-1252).
PadVersionInfo readPadFile(std::string_view document);

/// An absolute http or https address with a host: the only kind the program hands to
/// the desktop to open or fetches.
bool isWebAddress(std::string_view address);

/// The question asked when a newer version is offered.
std::string newVersionQuestion(std::string_view programVersion, std::string_view siteName);
/// The message when the own version is the latest.
std::string latestVersionMessage(std::string_view ownVersion);
/// The warning for a version file whose download address is not an http or https one.
std::string invalidDownloadAddressMessage(std::string_view address);
/// The warning for a version file that could not be downloaded.
std::string versionDownloadFailedMessage(std::string_view address);

inline constexpr std::string_view kUnableToDownloadFile = "Unable to download file.";
inline constexpr std::string_view kUnableToDownloadPackage = "Unable to download package.";

}  // namespace sonomorph
