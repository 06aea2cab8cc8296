#pragma once
// What sonomorph-cli accepts, in one table: --help, the convert usage line, the manual
// pages and the shell completion are all made from it, so none of them can list an option
// the others lack.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sonomorph::cli {

struct CliOption {
    std::string_view names;     // "-f, --format": the short form first when there is one
    std::string_view argument;  // "FORMAT", or empty for a flag
    std::string_view text;      // one sentence for --help and the manual
};

struct CliCommand {
    std::string_view name;
    std::string_view operands;  // what follows the options: "SOURCE...", "list | get NAME"
    std::string_view summary;
    std::span<const CliOption> options;
};

/// Every command, in the order --help lists them.
std::span<const CliCommand> cliCommands();
/// The command of that name, or null.
const CliCommand* findCliCommand(std::string_view name);
/// The options that go before the command (-v) or stand alone (--help, --version).
std::span<const CliOption> globalOptions();
/// Each spelling of an option: "-f, --format" gives "-f" and "--format".
std::vector<std::string_view> optionSpellings(const CliOption& option);

/// "convert [-f FORMAT] ... SOURCE...": the command's synopsis.
std::string commandSynopsis(const CliCommand& command);
/// The text of --help.
std::string helpText();

/// Another name people know an output format by: the codec inside or the program behind it.
struct FormatAlias {
    std::string_view name;
    int32_t codec;
};

/// The output format names -f takes, by format index, and their aliases.
std::span<const std::string_view> outputFormatNames();
std::span<const FormatAlias> outputFormatAliases();

/// The manual page of "sonomorph-cli" or "sonomorph" in roff (man(7) macros); empty for
/// any other name.
std::string manualPage(std::string_view program);

/// The words shell completion offers for `what`: "commands", "options COMMAND",
/// "operands COMMAND", "argument COMMAND OPTION", "formats", "settings", "values SETTING",
/// "extensions". False for an unknown request.
bool completionWords(const std::vector<std::string>& what, std::vector<std::string>& words);

}  // namespace sonomorph::cli
