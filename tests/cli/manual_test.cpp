// The manual page of sonomorph-cli as the build makes it, against the program: it lists
// exactly the options --help prints and the settings `settings list` prints, groff reads
// it without a warning, and every option --help names is one convert accepts.
#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "clikit.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

std::string manPagePath(const std::string& page) {
    return (fs::path(program("sonomorph-cli")).parent_path().parent_path() / "man" / "man1" /
            (page + ".1.gz"))
        .string();
}

std::string manPageText(const std::string& page) {
    const auto r = run({"gzip", "-dc", manPagePath(page)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Every "-x" and "--xyz" at the start of an option heading: "  -f, --format FORMAT".
std::set<std::string> helpOptions(const std::string& help) {
    std::set<std::string> out;
    const std::regex heading(R"(^  (-[-a-z]+)(?:, (--[-a-z]+))?)");
    for (const auto& line : lines(help)) {
        std::smatch m;
        if (!std::regex_search(line, m, heading)) continue;
        out.insert(m[1]);
        if (m[2].matched) out.insert(m[2]);
    }
    return out;
}

// The same from the roff of the OPTIONS section: ".B \-f, \-\-format FORMAT".
std::set<std::string> manOptions(const std::string& roff) {
    std::set<std::string> out;
    bool inOptions = false;
    const std::regex heading(R"(^\.B ((?:\\-)+[a-z][-a-z\\]*)(?:, ((?:\\-)+[a-z][-a-z\\]*))?)");
    auto plain = [](std::string s) {
        for (size_t at; (at = s.find("\\-")) != std::string::npos;) s.replace(at, 2, "-");
        return s;
    };
    for (const auto& line : lines(roff)) {
        if (line.rfind(".SH ", 0) == 0) inOptions = line == ".SH OPTIONS";
        std::smatch m;
        if (!inOptions || !std::regex_search(line, m, heading)) continue;
        out.insert(plain(m[1]));
        if (m[2].matched) out.insert(plain(m[2]));
    }
    return out;
}

std::set<std::string> manSettings(const std::string& roff) {
    std::set<std::string> out;
    bool inSettings = false;
    const auto all = lines(roff);
    for (size_t i = 0; i + 1 < all.size(); ++i) {
        if (all[i].rfind(".SH ", 0) == 0) inSettings = all[i] == ".SH SETTINGS";
        if (inSettings && all[i] == ".TP" && all[i + 1].rfind(".B ", 0) == 0)
            out.insert(all[i + 1].substr(3));
    }
    return out;
}

TEST(ManualPage, ListsTheOptionsOfHelpAndTheSettingsOfTheStore) {
    TempDir home;
    const auto help = cli(home, {"--help"});
    ASSERT_EQ(help.exitCode, 0) << help.err;
    const auto fromHelp = helpOptions(help.out);
    // Options of several commands and the global ones, so a lost section shows.
    for (const std::string option : {"--json", "-f", "--format", "--name", "--url", "--version"})
        EXPECT_TRUE(fromHelp.count(option)) << option << " not in --help:\n" << help.out;

    const std::string roff = manPageText("sonomorph-cli");
    EXPECT_EQ(manOptions(roff), fromHelp);

    const auto list = cli(home, {"settings", "list"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    std::set<std::string> stored;
    for (const auto& line : lines(list.out)) stored.insert(line.substr(0, line.find('=')));
    EXPECT_GT(stored.size(), 40u);
    EXPECT_EQ(manSettings(roff), stored);
}

TEST(ManualPage, PagesAreGzippedWithoutTimeStampAndGroffReadsThemCleanly) {
    for (const std::string page : {"sonomorph-cli", "sonomorph", "sonomorph-aacdec"}) {
        SCOPED_TRACE(page);
        const auto bytes = readFile(manPagePath(page));
        ASSERT_GE(bytes.size(), 10u);
        EXPECT_EQ(bytes[0], 0x1f);
        EXPECT_EQ(bytes[1], 0x8b);
        // MTIME and the name flag are zero, as gzip -n writes them (lintian checks this).
        EXPECT_EQ(bytes[4] | bytes[5] | bytes[6] | bytes[7], 0);
        EXPECT_EQ(bytes[3] & 0x08, 0);
        if (!haveTool("groff")) continue;
        TempDir dir;
        const std::string plain = dir.file(page + ".1");
        writeFile(plain, manPageText(page));
        const auto r = run({"groff", "-man", "-ww", "-z", plain});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

// A value for each kind of option argument; an option with an argument of a new kind
// fails here until the table learns it.
TEST(ManualPage, EveryConvertOptionOfHelpIsAccepted) {
    TempDir home;
    const auto help = cli(home, {"--help"});
    ASSERT_EQ(help.exitCode, 0);
    const std::string wav = home.file("s.wav");
    const auto made =
        run({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", wav, "trim", "0", "0.01"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::map<std::string, std::string> samples{
        {"FORMAT", "flac"},
        {"DIR", home.file("out")},
        {"NAME=VALUE", "mp3mode=1"},
        {"N", "1"},
        {"PATTERN", "{title}"},
        {"replace|rename|ask", "rename"},
        {"0|1|2", "1"},
        {"K/N", "1/1"},
    };
    bool inConvert = false;
    int checked = 0;
    const std::regex heading(R"(^  (-[-a-z]+)(?:, (--[-a-z]+))?(?: (\S+))?$)");
    for (const auto& line : lines(help.out)) {
        if (!line.empty() && line[0] != ' ') inConvert = line == "Options of convert:";
        std::smatch m;
        if (!inConvert || !std::regex_match(line, m, heading)) continue;
        for (int spelling = 1; spelling <= 2; ++spelling) {
            if (!m[spelling].matched) continue;
            std::vector<std::string> args{"convert", "--dry-run"};
            // -o names a folder for the options that need one; --same-folder excludes it.
            const std::string option = m[spelling];
            if (option != "--same-folder" && option != "-o" && option != "--output")
                args.insert(args.end(), {"-o", home.file("out")});
            args.push_back(option);
            if (m[3].matched) {
                const auto sample = samples.find(m[3]);
                ASSERT_NE(sample, samples.end()) << "no sample value for " << m[3];
                args.push_back(sample->second);
            }
            args.push_back(wav);
            SCOPED_TRACE(line);
            const auto r = cli(home, args);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            ++checked;
        }
    }
    EXPECT_GE(checked, 20);
}

}  // namespace
}  // namespace sonomorph
