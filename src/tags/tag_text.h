#pragma once
// Text conversions between the UTF-8 held in memory and the encodings tag formats store:
// Latin-1, UTF-16 (with or without a byte-order mark) and UTF-8 that may be invalid.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sonomorph {

/// Removes characters of codes 0 to 32 from both ends.
std::string trimControl(std::string_view text);
/// Removes characters of codes 0 to 32 from the end only.
std::string trimRightControl(std::string_view text);

bool isValidUtf8(std::string_view bytes);

/// Latin-1 bytes to UTF-8.
std::string latin1ToUtf8(std::string_view bytes);
/// Bytes of an 8-bit field whose code page is not stated: kept when they are valid
/// UTF-8, else taken as Latin-1.
std::string legacyToUtf8(std::string_view bytes);
/// True when every character of the UTF-8 text has a Latin-1 code.
bool fitsLatin1(std::string_view utf8);
/// UTF-8 to Latin-1; characters without a Latin-1 code become '?'.
std::string utf8ToLatin1(std::string_view utf8);

/// UTF-16 code units to UTF-8, stopping at a zero unit. Unpaired surrogates become
/// U+FFFD. A trailing odd byte is ignored.
std::string utf16ToUtf8(std::string_view bytes, bool bigEndian);
/// UTF-8 to UTF-16 code units, without byte-order mark or terminator.
std::string utf8ToUtf16(std::string_view utf8, bool bigEndian);

/// The longest prefix of at most maxBytes bytes that does not end inside a UTF-8
/// sequence (for fields stored with a byte limit).
std::string_view cutUtf8(std::string_view utf8, size_t maxBytes);

}  // namespace sonomorph
