/*
 * Tests TContextMenu, the handler behind a file manager's context-menu entry for audio files and
 * folders. initialize takes the selected paths, and queryContextMenu offers items whose captions
 * depend on the first path. invokeCommand starts the program with every selected path in the first
 * item's folder, and getCommandString gives an item's help text. The fixture injects start and
 * showError hooks that record calls instead of running anything. Which program is started comes
 * from a "PATH" value in a RegistryStore file, or else from the installed path given to the menu.
 * Each test calls initialize before querying or invoking, and a later initialize replaces the
 * selection.
 */
#include "shellext/context_menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "formats/reader_table.h"
#include "shellkit.h"

namespace sonomorph {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The two captions as std::string, so they compare directly with the captions of returned menu
// items.
const std::string kFiles(kConvertFilesCaption);
const std::string kFolder(kConvertFolderCaption);

/// A folder of things a user selects: files of several kinds, folders, awkward names.
class ContextMenu : public ::testing::Test {
  protected:
    // The names cover blanks, quotes and shell characters, non-ASCII and invalid UTF-8 bytes, and
    // a name that is only an extension. "Like.mp3" is a folder with an audio-looking name.
    void SetUp() override {
        for (const char* f :
             {"Song.MP3", "notes.txt", "b.flac", "with blank.wav", "quote\"d 'x' $HOME `id`.ogg",
              "Ünïcödé ♪.opus", "list.m3u", "\xff\xfe bytes.wav", ".mp3"})
            test::writeFile(dir_.file(f), "x");
        fs::create_directories(dir_.file("Album"));
        fs::create_directories(dir_.file("Like.mp3"));
        // Deeper than the 260 characters the original interface allowed.
        longFile_ = dir_.file(std::string(120, 'a') + "/" + std::string(120, 'b') + "/" +
                              std::string(60, 'c') + ".wav");
        fs::create_directories(fs::path(longFile_).parent_path());
        test::writeFile(longFile_, "x");
        // The long path must exceed 300 characters, or the test would not cover paths longer than
        // the limit.
        ASSERT_GT(longFile_.size(), 300u);
        installStandinFolder();
    }
    void installStandinFolder() {
        // A doubled separator in the stored folder collapses to one.
        test::installStandin(store_, dir_.file("prog"), dir_.file("prog") + "//");
    }

    // The start hook records argv and folder and reports success, so nothing is launched;
    // showError records "title|text" for comparison.
    TContextMenu recordingMenu() {
        TContextMenu::Hooks hooks;
        hooks.start = [this](const std::vector<std::string>& argv, const std::string& folder) {
            started_.push_back({argv, folder});
            return true;
        };
        hooks.showError = [this](const std::string& title, const std::string& text) {
            errors_.push_back(title + "|" + text);
        };
        // installed_ names a path that does not exist, so it only shows up in expectations where
        // no stored folder applies.
        return TContextMenu(hooks, store_, installed_);
    }
    std::vector<std::string> paths(const std::vector<std::string>& names) const {
        std::vector<std::string> out;
        // Names starting with '/' are kept as absolute paths; all others are placed under the test
        // folder.
        for (const auto& n : names) out.push_back(n[0] == '/' ? n : dir_.file(n));
        return out;
    }

    TempDir dir_;
    std::string store_ = dir_.file("config/brindlecap/registry.reg");
    std::string installed_ = "/nonexistent/bin/sonomorph";
    std::string longFile_;
    std::vector<test::StandinRecord> started_;
    std::vector<std::string> errors_;
};

struct SelectionCase {
    const char* label;
    std::vector<std::string> names;     // below the test folder
    std::vector<std::string> captions;  // the items, top to bottom
};

TEST_F(ContextMenu, SelectionsGiveTheItemsAndStartTheProgramWithEveryItem) {
    const SelectionCase cases[] = {
        {"upper_case_mp3_first", {"Song.MP3", "notes.txt"}, {kFiles}},
        {"text_first_audio_later", {"notes.txt", "Song.MP3", "b.flac"}, {}},
        {"folder_first", {"Album", "Song.MP3", "b.flac"}, {kFolder}},
        {"file_first_then_folder", {"b.flac", "Album"}, {kFiles}},
        {"folder_named_like_mp3", {"Like.mp3"}, {kFolder, kFiles}},
        {"blanks_quotes_non_ascii",
         {"with blank.wav", "quote\"d 'x' $HOME `id`.ogg", "Ünïcödé ♪.opus"},
         {kFiles}},
        {"playlist", {"list.m3u"}, {kFiles}},
        {"any_bytes", {"\xff\xfe bytes.wav"}, {kFiles}},
        {"only_an_extension", {".mp3"}, {kFiles}},
        {"missing_file_counts_by_name", {"gone.wav"}, {kFiles}},
        {"missing_folder_counts_as_nothing", {"gone"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        started_.clear();
        auto menu = recordingMenu();
        const auto selection = paths(c.names);
        ASSERT_EQ(menu.initialize(&selection), ShellResult::Ok);
        // Items are requested with first id 7, and each item must carry that same id.
        const auto items = menu.queryContextMenu(kCmfNormal, 7);
        std::vector<std::string> captions;
        for (const auto& item : items) {
            captions.push_back(item.caption);
            EXPECT_EQ(item.commandId, 7u);  // every item takes the first id
        }
        EXPECT_EQ(captions, c.captions);

        // Command 0 starts the program even when the query offered no item, as in the case with
        // text first. The program path comes first in argv, followed by the selection in order.
        EXPECT_EQ(menu.invokeCommand(0u), ShellResult::Ok);
        ASSERT_EQ(started_.size(), 1u);
        std::vector<std::string> expected{dir_.file("prog/sonomorph")};
        expected.insert(expected.end(), selection.begin(), selection.end());
        EXPECT_EQ(started_[0].argv, expected);
        // Every first item lies directly in the test folder (the "Album" folder included), so the
        // program always starts there.
        EXPECT_EQ(started_[0].folder, dir_.path().string());
    }
    EXPECT_THAT(errors_, IsEmpty());
}

TEST_F(ContextMenu, LongPathsAndTheFolderOfTheFirstItem) {
    auto menu = recordingMenu();
    const std::vector<std::string> selection{longFile_, dir_.file("Album")};
    menu.initialize(&selection);
    EXPECT_THAT(menu.queryContextMenu(kCmfNormal, 0), ElementsAre(MenuItem{kFiles, 0}));
    ASSERT_EQ(menu.invokeCommand(0u), ShellResult::Ok);
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0].argv.at(1), longFile_);
    // The working folder is the long file's parent, taken from the first item and not from
    // "Album".
    EXPECT_EQ(started_[0].folder, fs::path(longFile_).parent_path().string());

    // A file in the root folder starts the program there.
    const std::vector<std::string> root{"/song.mp3"};
    // The same menu is initialized again, which replaces its selection; the parent of "/song.mp3"
    // is "/".
    menu.initialize(&root);
    menu.invokeCommand(0u);
    EXPECT_EQ(started_.at(1).folder, "/");
}

TEST_F(ContextMenu, OnlyNormalAndExploreMenusGetTheItem) {
    auto menu = recordingMenu();
    const auto selection = paths({"Song.MP3"});
    menu.initialize(&selection);
    // The item appears for normal and explore requests, including explore combined with
    // default-only and normal with an extra bit. It does not appear for default-only alone or for
    // the other listed values.
    const std::pair<unsigned, bool> flags[] = {{kCmfNormal, true},
                                               {kCmfExplore, true},
                                               {kCmfDefaultOnly, false},
                                               {2, false},
                                               {0x08, false},
                                               {kCmfExplore | kCmfDefaultOnly, true},
                                               {0x10 | kCmfNormal, true},
                                               {0x100 | 0x02, false}};
    for (const auto& [f, shown] : flags) {
        SCOPED_TRACE(f);
        EXPECT_EQ(menu.queryContextMenu(f, 3).size(), shown ? 1u : 0u);
    }
}

TEST_F(ContextMenu, RefusalsStartNothing) {
    auto menu = recordingMenu();
    // A null selection is refused, and the menu then offers nothing and starts nothing.
    EXPECT_EQ(menu.initialize(nullptr), ShellResult::InvalidArg);
    EXPECT_THAT(menu.queryContextMenu(kCmfNormal, 0), IsEmpty());
    EXPECT_EQ(menu.invokeCommand(0u), ShellResult::Fail);  // nothing selected

    const auto selection = paths({"Song.MP3"});
    menu.initialize(&selection);
    // A verb string is not a command, while id 1 is out of range because only id 0 exists.
    EXPECT_EQ(menu.invokeCommand(std::string("open")), ShellResult::Fail);
    EXPECT_EQ(menu.invokeCommand(1u), ShellResult::InvalidArg);

    // The first item's folder cannot be entered.
    const std::vector<std::string> gone{dir_.file("nowhere/Song.mp3")};
    menu.initialize(&gone);
    // The parent folder of this path does not exist, so invokeCommand fails without calling start
    // or showError.
    EXPECT_EQ(menu.invokeCommand(0u), ShellResult::Fail);
    EXPECT_THAT(started_, IsEmpty());
    EXPECT_THAT(errors_, IsEmpty());

    std::optional<std::string> text;
    // The help text for id 0 is the files caption. Any other request type succeeds but returns no
    // text, and id 1 is refused with the text cleared.
    EXPECT_EQ(menu.getCommandString(0, kGcsHelpTextW, text), ShellResult::Ok);
    EXPECT_EQ(text, kFiles);
    EXPECT_EQ(menu.getCommandString(0, 1, text), ShellResult::Ok);
    EXPECT_EQ(text, std::nullopt);
    EXPECT_EQ(menu.getCommandString(1, kGcsHelpTextW, text), ShellResult::InvalidArg);
    EXPECT_EQ(text, std::nullopt);
}

TEST_F(ContextMenu, EachMenuKeepsItsOwnSelection) {
    auto first = recordingMenu();
    auto second = recordingMenu();
    const auto a = paths({"Song.MP3", "b.flac"});
    const auto b = paths({"Album"});
    first.initialize(&a);
    // Initializing a second menu must not change the first one's selection, so the first still
    // starts with its own two paths.
    second.initialize(&b);  // a second menu before the first one's command runs
    first.invokeCommand(0u);
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0].argv,
              (std::vector<std::string>{dir_.file("prog/sonomorph"), a[0], a[1]}));
}

TEST_F(ContextMenu, TheProgramIsFoundThroughThePathValueElseTheInstalledOne) {
    const auto selection = paths({"Song.MP3"});
    struct Case {
        const char* label;
        std::optional<std::string> pathValue;  // none: no value at all
        std::string program;
    };
    const Case cases[] = {
        {"stored_folder", dir_.file("prog") + "/", dir_.file("prog/sonomorph")},
        {"without_trailing_separator", dir_.file("prog"), dir_.file("prog/sonomorph")},
        {"relative_to_the_first_items_folder", "prog/../prog/", dir_.file("prog/sonomorph")},
        {"empty_value", "", installed_},
        {"no_value", std::nullopt, installed_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Removes the store file, so each case starts with no value at all.
        fs::remove(store_);
        if (c.pathValue) {
            RegistryStore s(store_);
            // Written as "PATH", because names match without regard to ASCII case. A relative
            // value such as "prog/../prog/" is resolved from the first item's folder, giving
            // dir/prog; an empty value counts as no value.
            s.writeString(kSettingsKey, "PATH", *c.pathValue);  // names ignore case
            ASSERT_TRUE(s.save());
        }
        auto menu = recordingMenu();
        menu.initialize(&selection);
        EXPECT_EQ(menu.programPath(), c.program);
    }
    // With nothing injected the installed program or the one on PATH is used.
    TContextMenu plain({}, store_);
    plain.initialize(&selection);
    EXPECT_EQ(plain.programPath(), installedProgram());
}

TEST_F(ContextMenu, AFailedStartShowsTheErrorAndStillSucceeds) {
    // The real start: the stored folder holds no program.
    test::installStandin(store_, dir_.file("prog"), dir_.file("empty") + "/");
    TContextMenu::Hooks hooks;
    hooks.showError = [this](const std::string& title, const std::string& text) {
        errors_.push_back(title + "|" + text);
    };
    TContextMenu menu(hooks, store_, installed_);
    const auto selection = paths({"Song.MP3"});
    menu.initialize(&selection);
    // A failed start still returns Ok; the failure reaches the user only through showError, with
    // the fixed title and text below.
    EXPECT_EQ(menu.invokeCommand(0u), ShellResult::Ok);
    EXPECT_THAT(errors_, ElementsAre("Error|Error executing Sonomorph."));
}

TEST_F(ContextMenu, TheRealStartPassesEveryItemWholeAndWorksInTheFirstItemsFolder) {
    const std::string record = dir_.file("record");
    ::setenv("SONOMORPH_STANDIN_RECORD", record.c_str(), 1);
    TContextMenu::Hooks hooks;
    hooks.showError = [this](const std::string& title, const std::string& text) {
        errors_.push_back(title + "|" + text);
    };
    TContextMenu menu(hooks, store_, installed_);
    const auto selection = paths({"quote\"d 'x' $HOME `id`.ogg", "\xff\xfe bytes.wav",
                                  "Ünïcödé ♪.opus", "Album", longFile_, "with blank.wav"});
    menu.initialize(&selection);
    const std::string cwdBefore = fs::current_path().string();
    ASSERT_EQ(menu.invokeCommand(0u), ShellResult::Ok);
    // The current directory of this process is unchanged, so the first item's folder is set only
    // for the started program.
    EXPECT_EQ(fs::current_path().string(), cwdBefore);  // this process stays where it was
    const auto r = test::waitForRecord(record);
    ::unsetenv("SONOMORPH_STANDIN_RECORD");
    ASSERT_TRUE(r) << "the stand-in did not run";
    std::vector<std::string> expected{dir_.file("prog/sonomorph")};
    expected.insert(expected.end(), selection.begin(), selection.end());
    // Each path arrives whole and byte for byte in argv, including quotes, '$', backticks, invalid
    // UTF-8 and the long path, so no shell quoting took place.
    EXPECT_EQ(r->argv, expected);
    EXPECT_EQ(r->folder, dir_.path().string());
    EXPECT_THAT(errors_, IsEmpty());
}

TEST(ContextMenuTable, NamesExactlyTheReadersExtensionsAndThePlaylists) {
    TDecManager manager;
    manager.registerReaders();
    // The playlist extensions are added by hand because the registered readers do not claim them.
    std::set<std::string> readable{".m3u", ".pls"};
    for (const auto& cls : manager.classes())
        for (const auto ext : cls.claimed) readable.insert(std::string(ext));
    const std::set<std::string> table(kAudioExtensions.begin(), kAudioExtensions.end());
    // Comparing sizes catches an extension listed twice, which the set alone would silently merge.
    EXPECT_EQ(table.size(), kAudioExtensions.size());  // no entry twice
    EXPECT_EQ(table, readable);
}

}  // namespace
}  // namespace sonomorph
