#pragma once
// The project's own addresses, written nowhere else in the code.

namespace sonomorph {

/// The project's web site.
inline constexpr const char* kProjectWebSite = "https://sonomorph.example.org/";
/// The project's support mail address, as a link.
inline constexpr const char* kProjectMail = "mailto:support@sonomorph.example.org";

}  // namespace sonomorph
