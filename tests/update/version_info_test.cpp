/*
 * Tests TFileVersionInfo, which reads version strings from a record section of an ELF program and
 * throws VersionInfoError when it can't. The first test reads the running test program's own
 * record, and the second checks the exact error texts for files that are not usable programs. The
 * third builds programs carrying a chosen record with objcopy. errorOf turns the exception into
 * its message so that each error can be compared as a string.
 */
#include "update/version_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/testsupport.h"

namespace sonomorph {
namespace {

namespace fs = std::filesystem;

/// The message of the VersionInfoError that reading `file` raises, or "" when none.
std::string errorOf(TFileVersionInfo& info, const std::string& file) {
    // setFilename throws on failure, so an empty result means the file was read.
    try {
        info.setFilename(file);
    } catch (const VersionInfoError& e) {
        return e.what();
    }
    return {};
}

TEST(GsFileVersionInfo, ReadsTheRunningProgramsOwnStrings) {
    TFileVersionInfo info;
    // The expected strings come from the record built into this test program. Strings absent from
    // it read as "n/a".
    info.setFilename(ownProgramFile());
    EXPECT_EQ(info.languageInfo(), "040904E4");
    EXPECT_THAT(info.fileVersion(), ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+\\.0"));
    EXPECT_EQ(info.getBuildOnly(), "0");
    EXPECT_EQ(info.productName(), "Brindlecap Sonomorph");
    EXPECT_EQ(info.companyName(), "Brindlecap");
    EXPECT_EQ(info.internalName(), "sonomorph");
    // The product version is the file version without its last part, and the build part is that
    // last part, "0".
    EXPECT_THAT(info.fileVersion(), ::testing::StartsWith(info.productVersion() + "."));
    EXPECT_EQ(info.originalFilename(), "n/a");
    EXPECT_EQ(info.comments(), "n/a");
    EXPECT_EQ(ownFileVersion(), info.fileVersion());
}

TEST(GsFileVersionInfo, OtherFilesGiveTheFixedErrorsAndClearTheStrings) {
    test::TempDir dir;
    const std::string text = dir.file("notes.txt");
    test::writeFile(text, std::string("no program"));
    const std::string missing = dir.file("missing");
    // Only the ELF header of a real program: its section table lies beyond the end.
    const std::string cut = dir.file("cut");
    // Keeping 64 bytes leaves the header intact, so the file still looks like ELF until its
    // section table is looked up.
    auto head = test::readFile(ownProgramFile());
    head.resize(64);
    test::writeFile(cut, head);

    TFileVersionInfo info;
    info.setFilename(ownProgramFile());
    // A failed read clears the strings loaded before, so both accessors return "" afterward.
    EXPECT_EQ(errorOf(info, missing), "File not found: " + missing);
    EXPECT_EQ(info.fileVersion(), "");
    EXPECT_EQ(info.languageInfo(), "");
    // A file that is present but is a program without the section, a text file, a truncated ELF
    // file or a folder all give the same record error.
    EXPECT_EQ(errorOf(info, "/bin/sh"), "Invalid version info record in file /bin/sh");
    EXPECT_EQ(errorOf(info, text), "Invalid version info record in file " + text);
    EXPECT_EQ(errorOf(info, cut), "Invalid version info record in file " + cut);
    EXPECT_EQ(errorOf(info, dir.path().string()),
              "Invalid version info record in file " + dir.path().string());
}

TEST(GsFileVersionInfo, ReadsARecordAnotherProgramCarries) {
    // The test is skipped rather than failed when objcopy is not installed.
    if (!test::haveTool("objcopy")) GTEST_SKIP() << "objcopy missing";
    test::TempDir dir;
    const auto addRecord = [&](const std::string& name, const std::string& record) {
        const std::string section = dir.file(name + ".record");
        test::writeFile(section, record);
        const std::string program = dir.file(name);
        // objcopy copies /bin/true and adds the record file under the section name the reader
        // looks for.
        const auto result =
            test::run({"objcopy", "--add-section", std::string(kVersionSection) + "=" + section,
                       "/bin/true", program});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return program;
    };
    using namespace std::string_literals;
    // The record is four language bytes followed by NUL-terminated name and value pairs. The
    // expected "040704B0" shows each byte pair as a swapped hex word.
    const std::string german = addRecord("german", "\x07\x04\xB0\x04"s +
                                                       "FileVersion\0"
                                                       "1.2.3.45\0"
                                                       "Comments\0"
                                                       "\0"
                                                       "\0"s);
    const std::string shortRecord = addRecord("short", "\x07\x04"s);

    TFileVersionInfo info;
    info.setFilename(german);
    EXPECT_EQ(info.languageInfo(), "040704B0");
    EXPECT_EQ(info.fileVersion(), "1.2.3.45");
    EXPECT_EQ(info.getBuildOnly(), "45");
    // A string present with an empty value reads as "", while one absent from the record reads as
    // "n/a".
    EXPECT_EQ(info.comments(), "");
    EXPECT_EQ(info.companyName(), "n/a");
    // Two bytes are too few for the language info, so this error differs from the record error.
    EXPECT_EQ(errorOf(info, shortRecord), "Invalid language info in file " + shortRecord);
}

}  // namespace
}  // namespace sonomorph
