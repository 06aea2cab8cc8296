#pragma once
// File names in the command line's one-line-per-file output.

#include <string>
#include <string_view>

namespace sonomorph::cli {

/// `name` as is when it holds no control character (and does not start with a double
/// quote); otherwise in double quotes with C escapes (\n, \t, \\, \", \xHH), so that a
/// name can never break or fake a line of the output.
std::string escapeName(std::string_view name);

}  // namespace sonomorph::cli
