// sonomorph-cli: the headless front end over the conversion engine.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "engine/startup.h"

namespace sonomorph::cli {

// Usage errors exit with 2, apart from the 1 commands return when the work itself fails; every
// message carries the program name as prefix.
int usageError(const std::string& message) {
    std::fprintf(stderr, "sonomorph-cli: %s\n", message.c_str());
    return 2;
}

namespace {

// The name typed on the command line, its handler, and the usage text printHelp prints verbatim,
// continuation lines included.
struct Command {
    std::string_view name;
    int (*run)(const Args&);
    std::string_view help;
};

constexpr Command kCommands[] = {
    {"settings", &settingsCommand, "settings list | get NAME | set NAME VALUE"},

    {"formats", &formatsCommand, "formats"},

    {"info", &infoCommand, "info [--json] FILE..."},

    {"convert", &convertCommand,
     "convert [-f FORMAT] [-o DIR] [--same-folder] [--keep-structure] [-r] [--set NAME=VALUE]\n"
     "          [--no-tags] [--retain-date] [--overwrite replace|rename|ask] [--verify]\n"
     "          [--skip-up-to-date] [--dry-run] [-j N] [-q] [--replaygain 0|1|2] [--normalize]\n"
     "          [--name PATTERN] [--shard K/N] SOURCE...\n"
     "        --name PATTERN  name each output from its tags, below the output folder:\n"
     "          {albumartist}/{album}/{tracknumber:02} {title}. Fields: any tag field\n"
     "          (title, artist, album, albumartist, tracknumber, discnumber, date, genre,\n"
     "          ...; also track, disc, year) and {filename}, {folder}, {ext}; {f:02}\n"
     "          pads a number with zeros, {f|text} or {f|{g}} is used when f is empty;\n"
     "          {albumartist} falls back to {artist}. --set safenames=1 also avoids\n"
     "          <>:\"\\|?* in names.\n"
     "        --shard K/N  convert only shard K of N: a slice of the sources picked from\n"
     "          their paths below the folders given, the same on every machine."},

    {"shell", &shellCommand, "shell install | uninstall"},

    {"update-check", &updateCheckCommand, "update-check [--url ADDRESS]"},
};

// Printed to stderr with exit 2 when no command is given, and to stdout with exit 0 for --help.
void printHelp(std::FILE* to) {
    std::fprintf(to, "Usage: sonomorph-cli [-v] COMMAND [ARGS...]\n");
    for (const auto& c : kCommands) std::fprintf(to, "  %s\n", std::string(c.help).c_str());
    std::fprintf(to, "  -v, --verbose  also show the codec libraries' own messages\n");
}

bool isVerboseOption(std::string_view a) { return a == "-v" || a == "--verbose"; }

/// Takes -v out of a command's options (up to "--"); settings values are left alone.
Args withoutVerbose(std::string_view command, Args args, bool& verbose) {
    // settings is passed whole so that a value such as "-v" in "settings set NAME -v" reaches the
    // store unchanged.
    if (command == "settings") return args;
    // The scan stops at "--", so a -v after it stays an operand; every -v before it is erased and
    // turns verbose on.
    for (auto it = args.begin(); it != args.end() && *it != "--";) {
        if (isVerboseOption(*it)) {
            verbose = true;
            it = args.erase(it);
        } else {
            ++it;
        }
    }
    return args;
}

}  // namespace
}  // namespace sonomorph::cli

int main(int argc, char** argv) {
    using namespace sonomorph::cli;
    bool verbose = false;
    int first = 1;
    // Any number of -v ahead of the command are taken here, so --help and --version are recognised
    // only in the command's position after them.
    while (first < argc && isVerboseOption(argv[first])) {
        verbose = true;
        ++first;
    }
    if (first >= argc) {
        printHelp(stderr);
        return 2;
    }
    const std::string_view name = argv[first];
    // Help and version return before the engine starts, so neither of them starts it.
    if (name == "--help" || name == "-h") {
        printHelp(stdout);
        return 0;
    }
    if (name == "--version") {
        std::printf("sonomorph-cli %s\n", SONOMORPH_VERSION);
        return 0;
    }
    // The decoder components ship beside the program; register them on first start.
    sonomorph::startEngine();
    setUpInstallOnDemand();
    for (const auto& c : kCommands) {
        if (c.name != name) continue;
        // Verbose options after the command name are stripped before the handler sees its
        // arguments, and codec logging is set only once both places have been checked.
        const Args args = withoutVerbose(name, Args(argv + first + 1, argv + argc), verbose);
        sonomorph::showCodecLogs(verbose);
        return c.run(args);
    }
    // A name that matches no entry is a usage error with exit 2.
    return usageError("unknown command '" + std::string(name) + "' (see --help)");
}
