#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "formats/output_table.h"
#include "formats/reader_table.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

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

TEST(FormatsCommand, PrintsTheAddFilesFilterThenTheReaderAndWriterTables) {
    const auto r = test::run({test::program("sonomorph-cli"), "formats"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    TDecManager manager;
    manager.registerReaders();
    std::vector<std::string> expected{manager.buildFilter()};
    int order = 1;
    for (const auto& cls : manager.classes())
        expected.push_back("reader " + std::to_string(order++) + " " + std::string(cls.className) +
                           " " + cls.getExtensions());
    for (size_t i = 0; i < outputFormatTable().size(); ++i)
        expected.push_back("writer " + std::to_string(i) + " " +
                           std::string(outputFormatTable()[i].className) + " " +
                           std::string(outputFormatTable()[i].extension));
    const auto lines = splitLines(r.out);
    // The Windows Media codec and format lines follow the tables.
    const std::vector<std::string> tables(
        lines.begin(), lines.begin() + static_cast<long>(std::min(expected.size(), lines.size())));
    EXPECT_EQ(tables, expected);
    for (size_t i = expected.size(); i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].rfind("wmacodec ", 0) == 0 || lines[i].rfind("wmaformat ", 0) == 0)
            << lines[i];
    EXPECT_THAT(lines, ::testing::Contains("reader 5 TSNDReader *.aif;*.aif;*.au;*.snd;*iff;*.svx;"
                                           "*.voc;*.pvf;*.gsm;*.caf;*.paf;*.fap"));
    EXPECT_THAT(lines, ::testing::Contains("writer 7 AACwriter m4a"));
    EXPECT_THAT(lines, ::testing::Contains("writer 8 OPUSwriter opus"));
}

TEST(FormatsCommand, RefusesArguments) {
    const auto r = test::run({test::program("sonomorph-cli"), "formats", "extra"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace sonomorph
