// Drives the real sonomorph-cli against a settings store in a scratch folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <thread>

#include "platform/config.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::TempDir;

class SettingsCommand : public ::testing::Test {
  protected:
    TempDir dir_;
    std::string configHome_ = dir_.file("xdg");
    std::string home_ = dir_.file("home");
    std::string store_ = configHome_ + "/brindlecap/registry.reg";

    void SetUp() override {
        fs::create_directories(configHome_);
        fs::create_directories(home_);
        test::writeFile(configHome_ + "/user-dirs.dirs",
                        std::string("XDG_MUSIC_DIR=\"$HOME/Musik\"\n"));
    }

    CommandResult cli(std::vector<std::string> args) const {
        args.insert(args.begin(), test::program("sonomorph-cli"));
        return test::run(args, {"XDG_CONFIG_HOME=" + configHome_, "HOME=" + home_});
    }

    std::string storeText() const {
        const auto bytes = test::readFile(store_);
        return {bytes.begin(), bytes.end()};
    }

    /// The name=value lines of `settings list`, in order.
    std::vector<std::pair<std::string, std::string>> list() const {
        const auto r = cli({"settings", "list"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<std::pair<std::string, std::string>> out;
        size_t start = 0;
        while (start < r.out.size()) {
            const size_t end = r.out.find('\n', start);
            const std::string line = r.out.substr(start, end - start);
            const size_t eq = line.find('=');
            EXPECT_NE(eq, std::string::npos) << line;
            out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return out;
    }
};

TEST_F(SettingsCommand, FirstListShowsEveryDefaultStoresThemAndTheNextRunReadsThemBack) {
    const auto first = list();
    std::vector<std::string> names;
    for (const auto& [name, value] : first) names.push_back(name);
    std::vector<std::string> fields;
    for (const auto& f : configFields()) fields.emplace_back(f.name);
    EXPECT_EQ(names, fields);

    const std::string programFolder =
        fs::canonical(test::program("sonomorph-cli")).parent_path().string() + "/";
    const std::vector<std::pair<std::string, std::string>> expected = {{"path", programFolder},
                                                                       {"output", home_ + "/Musik"},
                                                                       {"recent", programFolder},
                                                                       {"col0", "260"},
                                                                       {"col1", "160"},
                                                                       {"col2", "0"},
                                                                       {"col3", "80"},
                                                                       {"col4", "80"},
                                                                       {"width", "-1"},
                                                                       {"codec", "0"},
                                                                       {"mp3bitrate", "5"},
                                                                       {"oggquality", "5"},
                                                                       {"wavbps", "2"},
                                                                       {"amrbitrate", "0"},
                                                                       {"amrsamplerate", "1"},
                                                                       {"flaccompression", "5"},
                                                                       {"apecompression", "2"},
                                                                       {"aacbitrate", "4"},
                                                                       {"opusbitrate", "128"},
                                                                       {"opusmode", "0"},
                                                                       {"opuscomplexity", "10"},
                                                                       {"opusapplication", "0"},
                                                                       {"askoverwrite", "1"},
                                                                       {"tags", "1"},
                                                                       {"keepfolder", "0"}};
    EXPECT_THAT(first, ::testing::IsSupersetOf(expected));

    // Every value is in the store now, so a changed music folder no longer shows.
    const std::string text = storeText();
    EXPECT_THAT(text, ::testing::StartsWith("Windows Registry Editor Version 5.00\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("\"output\"=\"" + home_ + "/Musik\"\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("\"col4\"=dword:00000050\n"));
    test::writeFile(configHome_ + "/user-dirs.dirs",
                    std::string("XDG_MUSIC_DIR=\"$HOME/Other\"\n"));
    EXPECT_EQ(list(), first);
    EXPECT_EQ(storeText(), text);
}

TEST_F(SettingsCommand, SetStoresAValueThatGetAndListShow) {
    struct Change {
        std::string name, value, shown, stored;
    };
    const Change changes[] = {
        {"codec", "5", "5", "\"codec\"=dword:00000005"},
        {"TAGS", "0", "0", "\"tags\"=dword:00000000"},
        {"recurse", "true", "1", "\"recurse\"=dword:00000001"},
        {"Output", "/srv/Müsik \"neu\"", "/srv/Müsik \"neu\"",
         "\"output\"=\"/srv/Müsik \\\"neu\\\"\""},
    };
    for (const auto& c : changes) {
        const auto set = cli({"settings", "set", c.name, c.value});
        EXPECT_EQ(set.exitCode, 0) << c.name << ": " << set.err;
        EXPECT_EQ(set.out, "");
    }
    const std::string text = storeText();
    const auto shown = list();
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(text, ::testing::HasSubstr(c.stored + "\n"));
        std::string field = c.name;
        for (char& ch : field) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_THAT(shown, ::testing::Contains(std::pair(field, c.shown)));
    }
    const auto get = cli({"settings", "get", "CoDeC"});
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.out, "5\n");
}

TEST_F(SettingsCommand, InvalidRequestsFailWithExitCodeTwoAndChangeNothing) {
    list();  // a store with every value
    const std::string before = storeText();
    const std::vector<std::vector<std::string>> requests = {
        {"settings", "set", "codec", "9"},
        {"settings", "set", "codec", "five"},
        {"settings", "set", "opusbitrate", "511"},
        {"settings", "set", "amrbitrate", "8"},
        {"settings", "set", "nosuch", "1"},
        {"settings", "get", "nosuch"},
        {"settings", "frob"},
    };
    for (const auto& args : requests) {
        const auto r = cli(args);
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_THAT(r.err, ::testing::StartsWith("sonomorph-cli: "));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(storeText(), before);
    }
}

// Each process writes back only the value it set, so none undoes another's.
TEST_F(SettingsCommand, EightConcurrentSetsOfDifferentValuesAllSurvive) {
    const std::vector<std::pair<std::string, std::string>> values = {
        {"codec", "5"},   {"mp3bitrate", "2"},  {"oggquality", "9"}, {"flaccompression", "8"},
        {"recurse", "1"}, {"output", "/srv/o"}, {"wavbps", "3"},     {"apecompression", "4"}};
    for (const bool fresh : {true, false}) {
        SCOPED_TRACE(fresh ? "no store yet" : "a store with every value");
        fs::remove_all(configHome_ + "/brindlecap");
        if (!fresh) list();
        std::vector<CommandResult> results(values.size());
        std::vector<std::thread> runs;
        for (size_t i = 0; i < values.size(); ++i) {
            runs.emplace_back([&, i] {
                results[i] = cli({"settings", "set", values[i].first, values[i].second});
            });
        }
        for (auto& t : runs) t.join();
        for (const auto& r : results) EXPECT_EQ(r.exitCode, 0) << r.err;
        for (const auto& [name, value] : values)
            EXPECT_EQ(cli({"settings", "get", name}).out, value + "\n") << name;
        // No temporary file is left beside the store.
        for (const auto& entry : fs::directory_iterator(configHome_ + "/brindlecap")) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "registry.reg" || name == "registry.reg.lock") << name;
        }
    }
}

TEST_F(SettingsCommand, AStoreThatCannotBeWrittenIsAFailureNotAUsageError) {
    // A plain file where the store's folder belongs.
    test::writeFile(configHome_ + "/brindlecap", std::string("not a folder"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"settings", "list"},
          std::vector<std::string>{"settings", "set", "codec", "5"}}) {
        SCOPED_TRACE(args[1]);
        const auto r = cli(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_THAT(r.err, ::testing::HasSubstr("cannot write the settings store"));
        EXPECT_EQ(test::readFile(configHome_ + "/brindlecap").size(), 12u);
    }
}

TEST_F(SettingsCommand, ALinkedStoreIsChangedThroughItsLink) {
    const std::string target = dir_.file("dotfiles/sonomorph.reg");
    fs::create_directories(dir_.file("dotfiles"));
    fs::create_directories(configHome_ + "/brindlecap");
    test::writeFile(target, std::string("Windows Registry Editor Version 5.00\n"));
    fs::create_symlink(target, store_);

    const auto r = cli({"settings", "set", "codec", "6"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(fs::is_symlink(store_));
    EXPECT_EQ(fs::read_symlink(store_), target);
    const auto bytes = test::readFile(target);
    EXPECT_THAT(std::string(bytes.begin(), bytes.end()),
                ::testing::HasSubstr("\"codec\"=dword:00000006"));
    EXPECT_EQ(cli({"settings", "get", "codec"}).out, "6\n");
}

TEST_F(SettingsCommand, AUtf16ExportFromTheRegistryEditorIsRead) {
    const std::string text =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[Software\\Brindlecap\\Sonomorph\\Settings]\r\n"
        "\"codec\"=dword:00000007\r\n";
    fs::create_directories(configHome_ + "/brindlecap");
    // Converted by iconv, not by us: little-endian with its byte-order mark.
    test::writeFile(dir_.file("export.txt"), text);
    const auto converted =
        test::run({"iconv", "-f", "UTF-8", "-t", "UTF-16", dir_.file("export.txt")});
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    ASSERT_EQ(converted.out.substr(0, 2), "\xff\xfe");
    test::writeFile(store_, converted.out);

    EXPECT_EQ(cli({"settings", "get", "codec"}).out, "7\n");
    EXPECT_FALSE(fs::exists(store_ + ".damaged"));
}

}  // namespace
}  // namespace sonomorph
