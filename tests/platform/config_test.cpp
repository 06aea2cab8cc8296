/*
 * Covers loading and saving the settings record through a registry-style text store, setting
 * single fields from text, and finding the music folder in user-dirs.dirs. ConfigTest points
 * XDG_CONFIG_HOME and HOME at fresh folders in a temporary directory, so each test touches only
 * the store at store_. Tests seed the store with .reg text through writeStore, run loadconfig and
 * saveconfig, and read results as raw text or through configValue, which names fields as
 * configFields lists them. kDefaults holds the expected text of each field after a first load, in
 * field order.
 */
#include "platform/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/registry.h"
#include "platform/shell_paths.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

/// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
  public:
    // The old value is captured before setenv replaces it. Only the pointer to the name is kept,
    // so the name must outlive the object; every use here passes a string literal.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // Puts the captured value back, or removes the variable when it did not exist before, so a
    // variable that was unset does not come back set to an empty string.
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

/// A user with an empty configuration folder and a home folder of its own.
class ConfigTest : public ::testing::Test {
  protected:
    // Members are initialised in declaration order: dir_ must exist before the two paths are built
    // from it, and the ScopedEnv members come after those paths. Destruction runs in reverse, so
    // the environment is restored before the temporary folder goes.
    TempDir dir_;
    std::string configHome_ = dir_.file("xdg");
    std::string home_ = dir_.file("home");
    ScopedEnv xdg_{"XDG_CONFIG_HOME", configHome_};
    ScopedEnv homeEnv_{"HOME", home_};
    // The store location the tests expect loadconfig and saveconfig to use under the redirected
    // configuration folder.
    std::string store_ = configHome_ + "/brindlecap/registry.reg";

    // Only the two base folders are made; the store's own folder is left for writeStore or the
    // code under test to create.
    void SetUp() override {
        fs::create_directories(configHome_);
        fs::create_directories(home_);
    }
    void writeUserDirs(const std::string& text) {
        writeFile(configHome_ + "/user-dirs.dirs", text);
    }
    // Writes a whole store: the header, a blank line and the settings section, followed by the
    // caller's value lines, each of which must end in a newline.
    void writeStore(const std::string& values) {
        fs::create_directories(fs::path(store_).parent_path());
        writeFile(store_, "Windows Registry Editor Version 5.00\n\n[" + std::string(kSettingsKey) +
                              "]\n" + values);
    }
    std::string storeText() const {
        const auto bytes = test::readFile(store_);
        return {bytes.begin(), bytes.end()};
    }
};

// The expected default path: the folder of this test binary, resolved through /proc/self/exe and
// ending in a slash.
std::string runningProgramFolder() {
    return fs::canonical("/proc/self/exe").parent_path().string() + "/";
}

// Expected text of each field after a first load, in declaration order. The field list proper
// starts with path, output and recent, whose defaults depend on the machine and are checked apart.
const std::vector<std::pair<std::string, std::string>> kDefaults = {
    {"samefolder", "0"},
    {"width", "-1"},
    {"height", "-1"},
    {"openfolder", "0"},
    {"col0", "260"},
    {"col1", "160"},
    {"col2", "0"},
    {"col3", "80"},
    {"col4", "80"},
    {"codec", "0"},
    {"mp3srate", "0"},
    {"mp3mode", "0"},
    {"mp3bitrate", "5"},
    {"mp3private", "0"},
    {"mp3original", "0"},
    {"mp3copyright", "0"},
    {"mp3crc", "0"},
    {"mp3vbr", "0"},
    {"wmacodec", "0"},
    {"wmaformat", "0"},
    {"oggsrate", "0"},
    {"oggmode", "0"},
    {"oggquality", "5"},
    {"wavsrate", "0"},
    {"wavmode", "0"},
    {"wavbps", "2"},
    {"amrbitrate", "0"},
    {"amrsamplerate", "1"},
    {"flacsamplerate", "0"},
    {"flacmode", "0"},
    {"flacbps", "0"},
    {"flaccompression", "5"},
    {"flacnonsubset", "0"},
    {"apesamplerate", "0"},
    {"apemode", "0"},
    {"apebps", "0"},
    {"apecompression", "2"},
    {"aacsamplerate", "0"},
    {"aacmode", "0"},
    {"aacbitrate", "4"},
    {"opusbitrate", "128"},
    {"opusmode", "0"},
    {"opuscomplexity", "10"},
    {"opusapplication", "0"},
    {"recurse", "0"},
    {"askoverwrite", "1"},
    {"tags", "1"},
    {"tagsall", "1"},
    {"coverart", "1"},
    {"wavtags", "0"},
    {"coverartlimit", "16777216"},
    {"retaindate", "0"},
    {"keepfolder", "0"},
    {"verify", "0"},
    {"skipuptodate", "0"},
    {"downmix", "0"},
    {"jobs", "0"},
    {"updateurl", std::string(kDefaultUpdateUrl)},
    {"componentsurl", std::string(kDefaultComponentsUrl)},
    {"sitename", std::string(kDefaultSiteName)},
    {"publickey", std::string(kDefaultPublicKey)},
    {"cddrive", ""},
    {"splitcue", "1"},
    {"replaygain", "0"},
    {"normalize", "0"},
    {"namepattern", ""},
    {"safenames", "0"},
};

TEST_F(ConfigTest, FieldsAreListedInDeclarationOrder) {
    std::vector<std::string> names;
    for (const auto& f : configFields()) names.emplace_back(f.name);
    std::vector<std::string> expected{"path", "output", "recent"};
    for (const auto& [name, value] : kDefaults) expected.push_back(name);
    EXPECT_EQ(names, expected);
}

TEST_F(ConfigTest, FirstLoadGivesEveryDefaultAndLeavesTheKeyBehind) {
    TConfig config;
    config.codec = 6;  // a load replaces the whole record
    loadconfig(config);
    EXPECT_EQ(config.path, runningProgramFolder());
    EXPECT_EQ(config.output, "");  // no user-dirs.dirs
    EXPECT_EQ(config.recent, config.path);
    for (const auto& [name, value] : kDefaults) EXPECT_EQ(configValue(config, name), value) << name;

    RegistryStore created(store_);
    EXPECT_TRUE(created.keyExists(kSettingsKey));
    // Loading with no store creates one that holds just the empty settings section, and that
    // section ends the file.
    EXPECT_THAT(storeText(), ::testing::EndsWith("[" + std::string(kSettingsKey) + "]\n\n"));
}

// $HOME in user-dirs.dirs is expanded from the redirected HOME; the second load shows that stored
// values override the music-folder default.
TEST_F(ConfigTest, OutputDefaultsToTheMusicFolderAndStoredValuesWin) {
    writeUserDirs("XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n");
    TConfig config;
    loadconfig(config);
    EXPECT_EQ(config.output, home_ + "/Musik");

    writeStore("\"output\"=\"/srv/out\"\n\"path\"=\"/opt/sonomorph/\"\n");
    loadconfig(config);
    EXPECT_EQ(config.output, "/srv/out");
    EXPECT_EQ(config.path, "/opt/sonomorph/");
    EXPECT_EQ(config.recent, "/opt/sonomorph/");  // follows the path just loaded
}

struct MusicCase {
    const char* label;
    std::string userDirs;
    std::string expected;  // "~" stands for the home folder
};

class MusicFolder : public ConfigTest, public ::testing::WithParamInterface<MusicCase> {};

TEST_P(MusicFolder, IsReadFromUserDirs) {
    writeUserDirs(GetParam().userDirs);
    std::string expected = GetParam().expected;
    // Expands the "~" marker by plain prefix replacement, so "~/Music" becomes home_ followed by
    // "/Music".
    if (!expected.empty() && expected[0] == '~') expected = home_ + expected.substr(1);
    EXPECT_EQ(musicFolder(), expected);
}

// The cases show that a trailing slash is dropped, that the last of two entries wins, that blanks
// and control characters around the value are trimmed and that \" unescapes to a quote. A relative
// path, a variable merely starting with HOME, no entry or a commented-out entry each give an empty
// result.
INSTANTIATE_TEST_SUITE_P(
    Config, MusicFolder,
    ::testing::Values(
        MusicCase{"home_relative", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", "~/Music"},
        MusicCase{"among_others_with_comments",
                  "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                  "XDG_MUSIC_DIR=\"$HOME/Meine Musik/\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n",
                  "~/Meine Musik"},
        MusicCase{"absolute", "XDG_MUSIC_DIR=\"/srv/music\"", "/srv/music"},
        MusicCase{"last_entry_wins", "XDG_MUSIC_DIR=\"$HOME/a\"\nXDG_MUSIC_DIR=\"$HOME/b\"\n",
                  "~/b"},
        MusicCase{"blanks_and_controls_trimmed", "  XDG_MUSIC_DIR=\"\t$HOME/Music \x01\"  \r\n",
                  "~/Music"},
        MusicCase{"escaped_quote", "XDG_MUSIC_DIR=\"$HOME/a \\\"b\\\"\"\n", "~/a \"b\""},
        MusicCase{"relative_is_ignored", "XDG_MUSIC_DIR=\"Music\"\n", ""},
        MusicCase{"other_variable_is_not_home", "XDG_MUSIC_DIR=\"$HOMEWORK/x\"\n", ""},
        MusicCase{"no_entry", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", ""},
        MusicCase{"commented_out", "# XDG_MUSIC_DIR=\"$HOME/Music\"\n", ""}),
    [](const auto& info) { return std::string(info.param.label); });

// With no entry, ~/Music counts only as a folder: a plain file of that name gives nothing, and an
// unrelated entry in user-dirs.dirs does not change the fallback.
TEST_F(ConfigTest, WithoutAnEntryTheMusicFolderInHomeCountsOnlyWhenItExists) {
    EXPECT_EQ(musicFolder(), "");  // neither user-dirs.dirs nor ~/Music
    writeFile(home_ + "/Music", "a file, not a folder");
    EXPECT_EQ(musicFolder(), "");
    fs::remove(home_ + "/Music");
    fs::create_directories(home_ + "/Music");
    EXPECT_EQ(musicFolder(), home_ + "/Music");
    writeUserDirs("XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
    EXPECT_EQ(musicFolder(), home_ + "/Music");
    // An entry wins, even when its folder is not there yet.
    writeUserDirs("XDG_MUSIC_DIR=\"$HOME/Musik\"\n");
    EXPECT_EQ(musicFolder(), home_ + "/Musik");
    TConfig config;
    loadconfig(config);
    // loadconfig is expected to use the same lookup for the output default.
    EXPECT_EQ(config.output, home_ + "/Musik");
}

// Each value of the wrong kind is ignored and its field keeps the default: a dword for path,
// strings for codec, tags, col2 and recurse, and binary data for width.
TEST_F(ConfigTest, ValuesOfAnotherTypeCountAsMissing) {
    writeStore(
        "\"path\"=dword:00000001\n\"codec\"=\"3\"\n\"tags\"=\"0\"\n\"width\"=hex:01,00,00,00\n"
        "\"col2\"=\"5\"\n\"recurse\"=\"1\"\n\"mp3bitrate\"=dword:00000003\n\"output\"=\"/o\"\n");
    TConfig config;
    loadconfig(config);
    EXPECT_EQ(config.path, runningProgramFolder());
    EXPECT_EQ(config.codec, 0);
    EXPECT_TRUE(config.tags);
    EXPECT_EQ(config.width, -1);
    EXPECT_EQ(config.col[2], 0);
    EXPECT_FALSE(config.recurse);
    // Values of the right type beside them are read.
    EXPECT_EQ(config.mp3bitrate, 3);
    EXPECT_EQ(config.output, "/o");
}

struct ClampCase {
    const char* label;
    std::string stored;
    std::string field;
    std::string expected;
};

class StoredIndex : public ConfigTest, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(StoredIndex, OutsideItsListIsClampedOnLoad) {
    writeStore(GetParam().stored);
    TConfig config;
    loadconfig(config);
    EXPECT_EQ(configValue(config, GetParam().field), GetParam().expected);
}

// Dwords with the high bit set read as negative 32-bit numbers, so codec -1 clamps to 0 while
// flacbps -16 is kept. wavsrate keeps 8 but turns 9 into 8, and opusbitrate 0x200, which is 512,
// becomes 510. The AMR bitrate limit follows the stored rate: 7 for rate index 1 and 8 for rate
// index 0. wmacodec and width are not clamped on load, while column widths are floored at 0.
INSTANTIATE_TEST_SUITE_P(
    Config, StoredIndex,
    ::testing::Values(
        ClampCase{"codec_high", "\"codec\"=dword:00000009\n", "codec", "8"},
        ClampCase{"codec_negative", "\"codec\"=dword:ffffffff\n", "codec", "0"},
        ClampCase{"codec_in_range", "\"codec\"=dword:00000006\n", "codec", "6"},
        ClampCase{"mp3bitrate", "\"mp3bitrate\"=dword:0000000f\n", "mp3bitrate", "14"},
        ClampCase{"mp3srate", "\"mp3srate\"=dword:00000008\n", "mp3srate", "7"},
        ClampCase{"wavsrate_keeps_8", "\"wavsrate\"=dword:00000008\n", "wavsrate", "8"},
        ClampCase{"wavsrate", "\"wavsrate\"=dword:00000009\n", "wavsrate", "8"},
        ClampCase{"mode", "\"flacmode\"=dword:00000003\n", "flacmode", "2"},
        ClampCase{"oggquality", "\"oggquality\"=dword:0000000b\n", "oggquality", "10"},
        ClampCase{"flaccompression", "\"flaccompression\"=dword:00000009\n", "flaccompression",
                  "8"},
        ClampCase{"apecompression_low", "\"apecompression\"=dword:00000000\n", "apecompression",
                  "1"},
        ClampCase{"apecompression_high", "\"apecompression\"=dword:00000006\n", "apecompression",
                  "5"},
        ClampCase{"wavbps", "\"wavbps\"=dword:00000006\n", "wavbps", "5"},
        ClampCase{"aacbitrate", "\"aacbitrate\"=dword:00000010\n", "aacbitrate", "14"},
        ClampCase{"opusbitrate_high", "\"opusbitrate\"=dword:00000200\n", "opusbitrate", "510"},
        ClampCase{"opusbitrate_low", "\"opusbitrate\"=dword:00000002\n", "opusbitrate", "6"},
        ClampCase{"opusapplication", "\"opusapplication\"=dword:00000003\n", "opusapplication",
                  "2"},
        ClampCase{"amr_narrow_band",
                  "\"amrsamplerate\"=dword:00000001\n\"amrbitrate\"=dword:00000008\n", "amrbitrate",
                  "7"},
        ClampCase{"amr_wide_band",
                  "\"amrsamplerate\"=dword:00000000\n\"amrbitrate\"=dword:00000008\n", "amrbitrate",
                  "8"},
        ClampCase{"amr_wide_band_high",
                  "\"amrsamplerate\"=dword:00000000\n\"amrbitrate\"=dword:00000009\n", "amrbitrate",
                  "8"},
        ClampCase{"amrsamplerate", "\"amrsamplerate\"=dword:00000002\n", "amrsamplerate", "1"},
        ClampCase{"replaygain_high", "\"replaygain\"=dword:00000003\n", "replaygain", "2"},
        ClampCase{"wmacodec_high_is_kept", "\"wmacodec\"=dword:000003e8\n", "wmacodec", "1000"},
        ClampCase{"wmaformat_negative", "\"wmaformat\"=dword:fffffffd\n", "wmaformat", "0"},
        ClampCase{"flacbps_carried", "\"flacbps\"=dword:fffffff0\n", "flacbps", "-16"},
        ClampCase{"width_kept", "\"width\"=dword:00000320\n", "width", "800"},
        ClampCase{"column_negative", "\"col1\"=dword:fffffffe\n", "col1", "0"}),
    [](const auto& info) { return std::string(info.param.label); });

// Any non-zero dword, ffffffff included, loads as true, and the save writes booleans back as 1.
// col4's default of 80 appears as hex 00000050, so the save also writes fields the store lacked.
TEST_F(ConfigTest, BooleansReadAnyNonZeroAsTrueAndAreWrittenAsOne) {
    writeStore("\"recurse\"=dword:00000007\n\"mp3vbr\"=dword:ffffffff\n\"tags\"=dword:00000000\n");
    TConfig config;
    loadconfig(config);
    EXPECT_TRUE(config.recurse);
    EXPECT_TRUE(config.mp3vbr);
    EXPECT_FALSE(config.tags);
    ASSERT_TRUE(saveconfig(config));
    const std::string text = storeText();
    EXPECT_THAT(text, ::testing::HasSubstr("\"recurse\"=dword:00000001\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("\"mp3vbr\"=dword:00000001\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("\"tags\"=dword:00000000\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("\"col4\"=dword:00000050\n"));
    TConfig again;
    loadconfig(again);
    EXPECT_TRUE(again.recurse);
    EXPECT_FALSE(again.tags);
}

// Each field gets a value that differs from its current one: strings get a non-ASCII letter, a
// quote and a newline to exercise escaping, booleans flip, and integers take their minimum, or
// minimum plus one when already at it. The ASSERT_NE proves each change took effect before the
// round trip.
TEST_F(ConfigTest, EveryFieldSurvivesSaveAndLoad) {
    TConfig config;
    loadconfig(config);
    for (const auto& f : configFields()) {
        const std::string before = configValue(config, f.name);
        std::string value;
        switch (f.kind) {
            case ConfigField::Kind::String:
                value = "/Müsik \"" + std::string(f.name) + "\"\n/";
                break;
            case ConfigField::Kind::Boolean:
                value = before == "1" ? "0" : "1";
                break;
            case ConfigField::Kind::Integer:
                value = std::to_string(std::to_string(f.min) == before ? f.min + 1 : f.min);
                break;
        }
        ASSERT_TRUE(setConfigValue(config, f.name, value)) << f.name << "=" << value;
        ASSERT_NE(configValue(config, f.name), before) << f.name;
    }
    ASSERT_TRUE(saveconfig(config));
    TConfig loaded;
    loadconfig(loaded);
    for (const auto& f : configFields())
        EXPECT_EQ(configValue(loaded, f.name), configValue(config, f.name)) << f.name;
}

// Without a load the settings key was never created, so saving fails and leaves no store file
// behind.
TEST_F(ConfigTest, SaveWritesNothingWhenTheKeyIsGone) {
    TConfig config;
    EXPECT_FALSE(saveconfig(config));
    EXPECT_FALSE(fs::exists(store_));
}

// A section written by another user of the same store must survive a settings save untouched.
TEST_F(ConfigTest, SaveKeepsOtherKeysOfTheStore) {
    TConfig config;
    loadconfig(config);
    {
        RegistryStore other(store_);
        other.writeString("Software\\Brindlecap\\Components", "aacdec", "/opt/aacdec");
        ASSERT_TRUE(other.save());
    }
    config.codec = 3;
    ASSERT_TRUE(saveconfig(config));
    RegistryStore result(store_);
    EXPECT_EQ(result.readString("Software\\Brindlecap\\Components", "aacdec"), "/opt/aacdec");
    EXPECT_EQ(result.readDword(kSettingsKey, "codec"), 3u);
}

// Two records load the same store and save in turn. The expected merge writes only what each
// record changed since its load, plus defaults the store lacked. So cli's oggquality 9 and
// mp3bitrate 2 stay, even though desktop still holds 5 for both, while desktop's codec 5 and width
// 640 are written.
TEST_F(ConfigTest, SaveWritesOnlyWhatThisRecordChangedAndKeepsOtherProcessesValues) {
    writeStore("\"codec\"=dword:00000001\n\"oggquality\"=dword:00000005\n");
    TConfig desktop;  // open the whole time
    loadconfig(desktop);
    TConfig cli;
    loadconfig(cli);
    cli.oggquality = 9;  // stored value changed by another process
    cli.mp3bitrate = 2;  // value the store did not hold yet
    ASSERT_TRUE(saveconfig(cli));

    desktop.codec = 5;    // changed here: wins
    desktop.width = 640;  // missing from the store: written
    ASSERT_TRUE(saveconfig(desktop));

    TConfig result;
    loadconfig(result);
    EXPECT_EQ(result.codec, 5);
    EXPECT_EQ(result.width, 640);
    EXPECT_EQ(result.oggquality, 9);
    EXPECT_EQ(result.mp3bitrate, 2);  // the desktop's default did not overwrite it
    // Defaults nobody stored are filled in, so the store holds every value afterwards.
    RegistryStore filled(store_);
    for (const auto& f : configFields())
        EXPECT_NE(filled.value(kSettingsKey, f.name), nullptr) << f.name;

    // The same value changed back by this process is written too.
    TConfig again;
    loadconfig(again);
    // cli last saved 9, so setting 5 again is a change for cli even though 5 was the original
    // stored value, and it is written.
    cli.oggquality = 5;
    ASSERT_TRUE(saveconfig(cli));
    loadconfig(again);
    EXPECT_EQ(again.oggquality, 5);
}

// A leftover named like the store plus ".tmp.a1B2c3" is expected to be deleted by the next save,
// while the ".tmp.old" file must stay.
TEST_F(ConfigTest, SaveRemovesTemporaryFilesAKilledSaveLeftBehind) {
    TConfig config;
    loadconfig(config);
    const std::string leftover = store_ + ".tmp.a1B2c3";
    test::writeFile(leftover, std::string("half a store"));
    const std::string unrelated = store_ + ".tmp.old";  // not a name a save makes
    test::writeFile(unrelated, std::string("mine"));
    config.codec = 2;
    ASSERT_TRUE(saveconfig(config));
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(unrelated));
    EXPECT_TRUE(fs::exists(store_));
}

// --- setConfigValue ---------------------------------------------------------------------

struct SetCase {
    std::string name;
    std::string text;
    bool accepted;
    std::string stored;  // what configValue then gives, when accepted
};

class SetValue : public ::testing::TestWithParam<SetCase> {};

// On rejection every field is compared with a default-built copy, so a refused value must not
// change even a related field.
TEST_P(SetValue, ChecksTypeAndRangeAndLeavesTheRecordAloneOnFailure) {
    const auto& c = GetParam();
    TConfig config;
    const TConfig before = config;
    EXPECT_EQ(setConfigValue(config, c.name, c.text), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(configValue(config, c.name), c.stored);
    } else {
        for (const auto& f : configFields())
            EXPECT_EQ(configValue(config, f.name), configValue(before, f.name)) << f.name;
    }
}

// Builds a case expected to succeed, with the text configValue should then give.
SetCase accept(std::string name, std::string text, std::string stored) {
    return {std::move(name), std::move(text), true, std::move(stored)};
}
// Builds a case expected to fail; stored stays empty and is not checked.
SetCase reject(std::string name, std::string text) {
    return {std::move(name), std::move(text), false, {}};
}

// Field names match regardless of case. Integers must be plain decimal within each field's range
// and the 32-bit limits, with no blanks, plus sign or hex prefix. Booleans take 0, 1, TRUE or
// false, and true is stored as 1. An unknown or empty name is refused.
INSTANTIATE_TEST_SUITE_P(
    Config, SetValue,
    ::testing::Values(accept("codec", "8", "8"), accept("CoDeC", "2", "2"), reject("codec", "9"),
                      accept("opusbitrate", "6", "6"), reject("opusbitrate", "5"),
                      accept("opusbitrate", "510", "510"), reject("opusbitrate", "511"),
                      accept("opusmode", "2", "2"), reject("opusmode", "3"),
                      accept("opuscomplexity", "0", "0"), reject("opuscomplexity", "11"),
                      reject("codec", "-1"), reject("codec", ""), reject("codec", " 3"),
                      reject("codec", "3x"), reject("codec", "+3"), reject("codec", "0x3"),
                      accept("width", "-1", "-1"), reject("width", "-2"),
                      accept("height", "2147483647", "2147483647"), reject("height", "2147483648"),
                      accept("flacbps", "-2147483648", "-2147483648"), accept("col4", "95", "95"),
                      reject("col5", "95"), accept("tags", "0", "0"),
                      accept("recurse", "TRUE", "1"), accept("recurse", "false", "0"),
                      reject("recurse", "2"), reject("recurse", "yes"), accept("output", "", ""),
                      accept("OUTPUT", "/a b/ü", "/a b/ü"), accept("amrbitrate", "7", "7"),
                      // The default rate is narrow band, whose list has 8 entries.
                      reject("amrbitrate", "8"), reject("nosuchfield", "1"), reject("", "1"),
                      accept("coverart", "0", "0"), accept("coverartlimit", "0", "0"),
                      accept("coverartlimit", "16777216", "16777216"),
                      reject("coverartlimit", "16777217"), reject("coverartlimit", "-1")));

// Switching amrsamplerate from 0 to 1 shrinks the bitrate list, which pulls bitrate 8 down to 7;
// switching back to 0 leaves an in-range bitrate 3 as it is.
TEST(AmrRate, ChangingItKeepsTheBitrateInsideTheNewList) {
    TConfig config;
    ASSERT_TRUE(setConfigValue(config, "amrsamplerate", "0"));
    ASSERT_TRUE(setConfigValue(config, "amrbitrate", "8"));
    ASSERT_TRUE(setConfigValue(config, "amrsamplerate", "1"));
    EXPECT_EQ(config.amrbitrate, 7);
    ASSERT_TRUE(setConfigValue(config, "amrbitrate", "3"));
    ASSERT_TRUE(setConfigValue(config, "amrsamplerate", "0"));
    EXPECT_EQ(config.amrbitrate, 3);
}

}  // namespace
}  // namespace sonomorph
