// Drives the real sonomorph-cli against a settings store in a scratch folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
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
    // dir_ is declared first, so it already exists when these initialisers call dir_.file();
    // store_ likewise depends on configHome_ being declared before it.
    std::string configHome_ = dir_.file("xdg");
    std::string home_ = dir_.file("home");
    std::string store_ = configHome_ + "/brindlecap/registry.reg";

    // The user-dirs file makes the music folder "$HOME/Musik" under the scratch home, which is why
    // the first test expects the default output to be home_ + "/Musik".
    void SetUp() override {
        fs::create_directories(configHome_);
        fs::create_directories(home_);
        test::writeFile(configHome_ + "/user-dirs.dirs",
                        std::string("XDG_MUSIC_DIR=\"$HOME/Musik\"\n"));
    }

    // Every run gets XDG_CONFIG_HOME and HOME pointing into the scratch folder, so the store is
    // always written at store_ and never touches the real user's settings.
    CommandResult cli(std::vector<std::string> args) const {
        args.insert(args.begin(), test::program("sonomorph-cli"));
        return test::run(args, {"XDG_CONFIG_HOME=" + configHome_, "HOME=" + home_});
    }

    // Returns the store's raw bytes as text, so tests can assert that a failed request left it
    // byte-for-byte unchanged.
    std::string storeText() const {
        const auto bytes = test::readFile(store_);
        return {bytes.begin(), bytes.end()};
    }

    /// The meanings the last list() showed beside coded values, by setting.
    mutable std::map<std::string, std::string> meanings_;

    /// The name=value lines of `settings list`, in order, without the meanings.
    std::vector<std::pair<std::string, std::string>> list() const {
        // Cleared first so that a meaning seen by an earlier list() cannot stand in for one this
        // listing no longer shows.
        meanings_.clear();
        const auto r = cli({"settings", "list"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<std::pair<std::string, std::string>> out;
        size_t start = 0;
        // Splits stdout on '\n': with "a=1\nb=2\n", the lines are a=1 and b=2, and start reaches
        // the size before an empty third line is read; without a final newline, end is npos and
        // the break ends the loop.
        while (start < r.out.size()) {
            const size_t end = r.out.find('\n', start);
            const std::string line = r.out.substr(start, end - start);
            const size_t eq = line.find('=');
            EXPECT_NE(eq, std::string::npos) << line;
            std::string name = line.substr(0, eq), value = line.substr(eq + 1);
            // A coded number is followed by its meaning, which meaningOf() reads.
            const ConfigField* field = findConfigField(name);
            // Only Integer fields are split, so a text value such as a path containing " (" is
            // kept whole.
            if (field && field->kind == ConfigField::Kind::Integer)
                if (const size_t open = value.find(" ("); open != std::string::npos) {
                    EXPECT_EQ(value.back(), ')') << line;
                    // For "5 (128 kbit/s)", open is 1, the meaning is the 10 characters from index
                    // 3 ("128 kbit/s"), and the value is cut back to "5".
                    meanings_[name] = value.substr(open + 2, value.size() - open - 3);
                    value.resize(open);
                }
            out.emplace_back(name, value);
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return out;
    }
};

// The first listing runs on an empty store, so every value shown is a default, and the names must
// appear in exactly the order of configFields().
TEST_F(SettingsCommand, FirstListShowsEveryDefaultStoresThemAndTheNextRunReadsThemBack) {
    const auto first = list();
    std::vector<std::string> names;
    for (const auto& [name, value] : first) names.push_back(name);
    std::vector<std::string> fields;
    for (const auto& f : configFields()) fields.emplace_back(f.name);
    EXPECT_EQ(names, fields);

    // The program's folder is resolved with canonical and given a trailing slash, which is the
    // form path and recent are expected to have by default.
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
    // IsSupersetOf checks only these pairs; fields not named here may hold any value.
    EXPECT_THAT(first, ::testing::IsSupersetOf(expected));

    // Every value is in the store now, so a changed music folder no longer shows.
    const std::string text = storeText();
    // The store is text in registry-export form; integers are stored as hex dwords, so col4's 80
    // is written as 00000050.
    EXPECT_THAT(text, ::testing::StartsWith("Windows Registry Editor Version 5.00\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("\"output\"=\"" + home_ + "/Musik\"\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("\"col4\"=dword:00000050\n"));
    // Pointing the music folder elsewhere must change nothing: output is now read from the store,
    // and the second listing must leave the store's bytes exactly as they were.
    test::writeFile(configHome_ + "/user-dirs.dirs",
                    std::string("XDG_MUSIC_DIR=\"$HOME/Other\"\n"));
    EXPECT_EQ(list(), first);
    EXPECT_EQ(storeText(), text);
}

// Names are matched without regard to case and stored and listed in lower case; "true" is stored
// as dword 1, and the quotes in a text value are escaped with backslashes in the store but listed
// as typed.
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
        // The cast to unsigned char keeps tolower defined for bytes above 127; the lower-cased
        // name is the form in which list() shows the setting.
        for (char& ch : field) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_THAT(shown, ::testing::Contains(std::pair(field, c.shown)));
    }
    // get matches names without regard to case as well, and prints the value followed by a
    // newline.
    const auto get = cli({"settings", "get", "CoDeC"});
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.out, "5\n");
}

TEST_F(SettingsCommand, InvalidRequestsFailWithExitCodeTwoAndChangeNothing) {
    // list() runs first so the store holds every value, giving each rejected request a file to
    // compare against.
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
    // Each request must exit with 2, print only a prefixed message to stderr and nothing to
    // stdout, and leave the store unchanged.
    for (const auto& args : requests) {
        const auto r = cli(args);
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_THAT(r.err, ::testing::StartsWith("sonomorph-cli: "));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(storeText(), before);
    }
}

// Settings persist from one case to the next: setting amrsamplerate to 0 is what makes the later
// default amrbitrate show the wide-band meaning. operator[] yields "" for a setting listed without
// any meaning.
TEST_F(SettingsCommand, CodedValuesAreListedWithWhatTheyMean) {
    struct Case {
        const char* name;
        const char* value;  // set first; empty: the default
        const char* meaning;
    };
    const Case cases[] = {
        {"mp3bitrate", "", "128 kbit/s"},
        {"mp3bitrate", "14", "16 kbit/s"},
        {"mp3srate", "", "Same As Original"},
        {"wavsrate", "1", "96000 Hz"},
        {"wavbps", "5", "32 bit IEEE float"},
        {"amrbitrate", "", "12.20 kbit/s"},  // narrow band by default
        {"amrsamplerate", "0", "16000 Hz"},
        {"amrbitrate", "", "23.85 kbit/s"},  // the wide band list once its rate is set
        {"opusmode", "2", "Constant bitrate (CBR)"},
        {"jobs", "", "One per processor core"},
        {"codec", "5", "FLAC"},
        {"replaygain", "1", "Track gain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        if (*c.value) {
            ASSERT_EQ(cli({"settings", "set", c.name, c.value}).exitCode, 0);
        }
        list();
        EXPECT_EQ(meanings_[c.name], c.meaning);
    }
    // Numbers that mean themselves, switches and texts stand alone.
    list();
    for (const char* plain : {"oggquality", "opusbitrate", "flaccompression", "tags", "width"})
        EXPECT_FALSE(meanings_.contains(plain)) << plain;
}

// The meaning shown by list() must match what ffprobe reports for the converted file.
TEST_F(SettingsCommand, TheListedMeaningIsWhatAConversionGets) {
    const std::string source = dir_.file("tone.wav");
    ASSERT_EQ(test::run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", source, "synth", "1",
                         "sine", "440"})
                  .exitCode,
              0);
    struct Case {
        const char* name;
        const char* value;
        const char* format;
        const char* probed;  // the ffprobe stream entry the meaning speaks of
    };
    const Case cases[] = {
        {"mp3bitrate", "9", "mp3", "bit_rate"},
        {"wavsrate", "5", "wav", "sample_rate"},
        {"oggsrate", "3", "ogg", "sample_rate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(cli({"settings", "set", c.name, c.value}).exitCode, 0);
        list();
        const std::string meaning = meanings_[c.name];
        ASSERT_FALSE(meaning.empty());
        // Each case writes to its own output folder, so an earlier case's file cannot answer for a
        // later one.
        const std::string out = dir_.file(std::string("out-") + c.name);
        const auto r = cli({"convert", "-q", "-f", c.format, "-o", out, source});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto probe =
            test::run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                       std::string("stream=") + c.probed, "-of",
                       "default=noprint_wrappers=1:nokey=1", out + "/tone." + c.format});
        ASSERT_EQ(probe.exitCode, 0) << probe.err;
        // "64 kbit/s" is 64000 bit/s; "16000 Hz" is 16000.
        const long number = std::stol(meaning);
        const long expected = meaning.ends_with("kbit/s") ? number * 1000 : number;
        EXPECT_EQ(std::stol(probe.out), expected) << meaning;
    }
}

// Only fragments of the message are checked, so the pieces between them need not be matched; a
// coded setting's message lists each code with its meaning, while oggquality's gives only its
// range.
TEST_F(SettingsCommand, ARefusedNumberIsAnsweredWithWhatTheNumbersMean) {
    struct Case {
        const char* name;
        const char* value;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"mp3bitrate", "99", {"from 0 to 14: 0=320, 1=256, ", ", 5=128, ", ", 14=16 kbit/s)\n"}},
        {"wavbps", "9", {"0=Same As Original, 1=8 bit Integer, ", ", 5=32 bit IEEE float)\n"}},
        {"mp3srate", "8", {"1=48000 Hz, ", "7=8000 Hz)\n"}},
        {"opusapplication", "3", {"0=Audio (music), 1=VoIP (speech), 2=Low delay)\n"}},
        // A plain number's range says all there is.
        {"oggquality", "11", {"(expected a whole number from 0 to 10)\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = cli({"settings", "set", c.name, c.value});
        EXPECT_EQ(r.exitCode, 2);
        for (const auto& part : c.said) EXPECT_THAT(r.err, ::testing::HasSubstr(part));
    }
}

// Each process writes back only the value it set, so none undoes another's.
TEST_F(SettingsCommand, EightConcurrentSetsOfDifferentValuesAllSurvive) {
    const std::vector<std::pair<std::string, std::string>> values = {
        {"codec", "5"},   {"mp3bitrate", "2"},  {"oggquality", "9"}, {"flaccompression", "8"},
        {"recurse", "1"}, {"output", "/srv/o"}, {"wavbps", "3"},     {"apecompression", "4"}};
    // The same eight writes run twice: once racing to create the store, and once updating a store
    // that already holds every value.
    for (const bool fresh : {true, false}) {
        SCOPED_TRACE(fresh ? "no store yet" : "a store with every value");
        fs::remove_all(configHome_ + "/brindlecap");
        if (!fresh) list();
        std::vector<CommandResult> results(values.size());
        std::vector<std::thread> runs;
        for (size_t i = 0; i < values.size(); ++i) {
            // i is captured by value and each thread writes only its own slot of results, so the
            // threads never write the same element; join() runs before any result is read.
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

// A plain file where the store's folder belongs makes the store impossible to create; this must
// exit with 1, unlike the usage errors that exit with 2.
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
        // 12 bytes is the length of "not a folder", so the blocking file is left untouched.
        EXPECT_EQ(test::readFile(configHome_ + "/brindlecap").size(), 12u);
    }
}

// The store is a symbolic link to a file elsewhere; set must write through it to the target, and a
// write that replaced the link with a regular file would fail the is_symlink check.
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

// A UTF-16 store with CRLF line endings and a section header must be read as it is, and no
// ".damaged" file may appear beside it.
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
    // FF FE is the little-endian byte-order mark the test expects iconv to put in front of the
    // converted text.
    ASSERT_EQ(converted.out.substr(0, 2), "\xff\xfe");
    test::writeFile(store_, converted.out);

    EXPECT_EQ(cli({"settings", "get", "codec"}).out, "7\n");
    EXPECT_FALSE(fs::exists(store_ + ".damaged"));
}

}  // namespace
}  // namespace sonomorph
