/*
 * Runs the formats subcommand and rebuilds its expected output from the reader manager and the
 * output table linked into this test, then compares line by line. The first line lists every
 * claimed extension once, sorted. Reader lines follow, numbered from 1 in manager order, then
 * writer lines numbered from 0 in table order. Only wmacodec or wmaformat lines may come after
 * these. A second test checks that an extra argument is a usage error with nothing printed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string_view>

#include "formats/output_table.h"
#include "formats/reader_table.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

// Splits on '\n'. A trailing newline adds no empty last line because the loop stops once start
// reaches the end; "a\n\nb" gives "a", "", "b".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// Whitespace-separated tokens, so runs of spaces never produce empty words.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

TEST(FormatsCommand, ListsEachExtensionOnceThenTheReaderAndWriterTables) {
    const auto r = test::run({test::program("sonomorph-cli"), "formats"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    TDecManager manager;
    manager.registerReaders();
    const auto lines = splitLines(r.out);
    ASSERT_FALSE(lines.empty());

    // The first line: every extension a reader takes, once each, sorted, no filter syntax.
    ASSERT_EQ(lines[0].rfind("reads ", 0), 0u) << lines[0];
    // Skips the six characters of "reads ".
    const auto all = words(lines[0].substr(6));
    std::set<std::string> claimed;
    for (const auto& cls : manager.classes())
        for (const auto& ext : cls.claimed) claimed.insert(std::string(ext.substr(1)));
    EXPECT_EQ(all, std::vector<std::string>(claimed.begin(), claimed.end()));
    for (const auto& ext : all) EXPECT_EQ(ext.find_first_of("*.;|()"), std::string::npos) << ext;
    for (const char* ext : {"mp3", "flac", "aiff", "aif", "wv", "opus"})
        EXPECT_TRUE(claimed.contains(ext)) << ext;

    // A reader's line names its class and each of its extensions once.
    std::vector<std::string> expected{lines[0]};
    int order = 1;
    for (const auto& cls : manager.classes()) {
        std::string line = "reader " + std::to_string(order++) + " " + std::string(cls.className);
        std::set<std::string_view> seen;
        // Keeps the class's own order and drops an extension it lists twice.
        for (const auto& ext : cls.claimed)
            if (seen.insert(ext).second) line += " " + std::string(ext.substr(1));
        expected.push_back(line);
    }
    // Writers are numbered from 0, while readers are numbered from 1.
    for (size_t i = 0; i < outputFormatTable().size(); ++i)
        expected.push_back("writer " + std::to_string(i) + " " +
                           std::string(outputFormatTable()[i].className) + " " +
                           std::string(outputFormatTable()[i].extension));
    // The Windows Media codec and format lines follow the tables.
    const std::vector<std::string> tables(
        lines.begin(), lines.begin() + static_cast<long>(std::min(expected.size(), lines.size())));
    EXPECT_EQ(tables, expected);
    for (size_t i = expected.size(); i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].rfind("wmacodec ", 0) == 0 || lines[i].rfind("wmaformat ", 0) == 0)
            << lines[i];
    // The sound-file reader's filter text repeats .aif and has a pattern without a dot;
    // its line has neither.
    EXPECT_THAT(lines, ::testing::Contains("reader 5 TSNDReader aif aiff au snd iff svx voc pvf "
                                           "gsm caf paf fap"));
    EXPECT_THAT(lines, ::testing::Contains("writer 7 AACwriter m4a"));
    EXPECT_THAT(lines, ::testing::Contains("writer 8 OPUSwriter opus"));
}

TEST(FormatsCommand, RefusesArguments) {
    const auto r = test::run({test::program("sonomorph-cli"), "formats", "extra"});
    // Exit code 2 marks a usage error, and nothing may go to stdout.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace sonomorph
