#pragma once
// JSON text for the machine-readable output of the commands.

#include <string>
#include <string_view>

namespace sonomorph::cli {

/// `text` as a JSON string with its quotes. Control characters, quotes and backslashes
/// are escaped; bytes that are not valid UTF-8 become U+FFFD, so the result is always
/// valid JSON whatever a file name or tag holds.
std::string jsonString(std::string_view text);

/// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values
/// beyond U+10FFFF).
bool validUtf8(std::string_view text);

/// Standard base64 with padding.
std::string base64(std::string_view bytes);

}  // namespace sonomorph::cli
