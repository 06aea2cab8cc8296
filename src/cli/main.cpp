// sonomorph-cli: the headless front end over the conversion engine.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/help_table.h"
#include "engine/startup.h"

namespace sonomorph::cli {

int usageError(const std::string& message) {
    std::fprintf(stderr, "sonomorph-cli: %s\n", message.c_str());
    return 2;
}

namespace {

struct Command {
    std::string_view name;
    int (*run)(const Args&);
};

// What each command of the option table runs.
constexpr Command kCommands[] = {
    {"settings", &settingsCommand}, {"formats", &formatsCommand},
    {"info", &infoCommand},         {"convert", &convertCommand},
    {"shell", &shellCommand},       {"update-check", &updateCheckCommand},
};

void printHelp(std::FILE* to) {
    const std::string text = helpText();
    std::fwrite(text.data(), 1, text.size(), to);
}

// Not listed in --help: the build makes the manual pages with --manpage, and the shell
// completion asks --complete for its word lists so that they follow this build.
int hiddenCommand(std::string_view name, const Args& args) {
    if (name == "--manpage") {
        const std::string page = args.size() == 1 ? manualPage(args[0]) : std::string();
        if (page.empty()) return usageError("usage: --manpage sonomorph-cli|sonomorph");
        std::fwrite(page.data(), 1, page.size(), stdout);
        return 0;
    }
    std::vector<std::string> words;
    if (!completionWords(args, words))
        return usageError(
            "usage: --complete commands | options COMMAND | operands COMMAND | argument COMMAND "
            "OPTION | formats | settings | values NAME | extensions");
    for (const auto& word : words) std::printf("%s\n", word.c_str());
    return 0;
}

bool isVerboseOption(std::string_view a) { return a == "-v" || a == "--verbose"; }

/// Takes -v out of a command's options (up to "--"); settings values are left alone.
Args withoutVerbose(std::string_view command, Args args, bool& verbose) {
    if (command == "settings") return args;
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
    while (first < argc && isVerboseOption(argv[first])) {
        verbose = true;
        ++first;
    }
    if (first >= argc) {
        printHelp(stderr);
        return 2;
    }
    const std::string_view name = argv[first];
    if (name == "--help" || name == "-h") {
        printHelp(stdout);
        return 0;
    }
    if (name == "--manpage" || name == "--complete")
        return hiddenCommand(name, Args(argv + first + 1, argv + argc));
    if (name == "--version") {
        std::printf("sonomorph-cli %s\n", SONOMORPH_VERSION);
        return 0;
    }
    // The decoder components ship beside the program; register them on first start.
    sonomorph::startEngine();
    setUpInstallOnDemand();
    for (const auto& c : kCommands) {
        if (c.name != name) continue;
        const Args args = withoutVerbose(name, Args(argv + first + 1, argv + argc), verbose);
        sonomorph::showCodecLogs(verbose);
        return c.run(args);
    }
    return usageError("unknown command '" + std::string(name) + "' (see --help)");
}
