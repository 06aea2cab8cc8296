// The file properties dialog: rows built from the reader the manager opens, values of a
// second file replacing the first, and the main window's way into it.

#include "app/properties_dialog.h"

#include <QBuffer>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include "app/main_form.h"
#include "dialogs_support.h"
#include "tags/id3v2.h"

namespace sonomorph {
namespace {

using test::GuiTest;
using test::writeMedia;

using Values = std::array<QString, TPropertiesDialog::kRowCount>;

/// Group titles and child rows as the dialog shows them: {group, {name, value}...}.
struct Shown {
    std::vector<QString> groups;
    std::vector<std::pair<QString, QString>> rows;
    std::vector<bool> expanded;
};

// Walks the top-level items in order, recording each group's title and expanded state. It appends
// every child's column 0 and 1 texts to one flat list, so the Meta Data rows follow the Audio
// format rows without a break.
Shown shownRows(const QTreeWidget* list) {
    Shown shown;
    for (int g = 0; g < list->topLevelItemCount(); ++g) {
        const QTreeWidgetItem* group = list->topLevelItem(g);
        shown.groups.push_back(group->text(0));
        shown.expanded.push_back(group->isExpanded());
        // EXPECT rather than ASSERT, so the walk goes on and every row is still collected when a
        // group carries a value.
        EXPECT_TRUE(group->text(1).isEmpty()) << "a group row shows no value";
        for (int c = 0; c < group->childCount(); ++c)
            shown.rows.emplace_back(group->child(c)->text(0), group->child(c)->text(1));
    }
    return shown;
}

// The nine row names in shown order, indexed like Values. The first four sit under Audio format,
// as expectRows checks, and the other five under Meta Data.
const std::vector<QString> kRowNames{"Format",          "Sample Rate", "Channels",
                                     "Bits per sample", "Title",       "Artist",
                                     "Album",           "Year",        "Genre"};

/// Checks the whole list against the expected values, row by row.
void expectRows(const QTreeWidget* list, const Values& expected) {
    // Fits only files without further fields: any extra row makes the row count exceed kRowNames
    // and stops the check below.
    const Shown shown = shownRows(list);
    // ASSERT, so rows are never indexed when the groups already differ.
    ASSERT_EQ(shown.groups, (std::vector<QString>{"Audio format", "Meta Data"}));
    EXPECT_EQ(shown.expanded, (std::vector<bool>{true, true}));
    // Exactly four children under the first group tie kRowNames' first four names to Audio format.
    ASSERT_EQ(list->topLevelItem(0)->childCount(), 4);
    ASSERT_EQ(shown.rows.size(), kRowNames.size());
    for (std::size_t i = 0; i < kRowNames.size(); ++i) {
        EXPECT_EQ(shown.rows[i].first, kRowNames[i]);
        // The row name is streamed so a failure says which row differs, not just which index.
        EXPECT_EQ(shown.rows[i].second, expected[i]) << kRowNames[i].toStdString();
    }
}

// Each test gets its own temporary folder and manager. The manager is limited to the text reader
// class, so the key=value lines written by writeMedia decide what the dialog reads.
class PropertiesForm : public GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        manager_.setClassesForTesting({test::textReaderClass()});
    }
    // Writes the lines into a file of the temporary folder and returns its path; files_.file alone
    // only names a path, which the Missing cases use.
    std::string media(const std::string& name, const std::vector<std::string>& lines) {
        const std::string path = files_.file(name);
        writeMedia(path, lines);
        return path;
    }

    test::TempDir files_;
    TDecManager manager_;
};

// ---------------------------------------------------------------------------------------

std::string pngOf(int width, int height) {
    // Renders a solid image and encodes it to PNG in memory; the raw bytes become a tag picture.
    // The sizes differ so the one chosen shows in the scaled pixmap.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

TEST_F(PropertiesForm, ShowsTheFrontCoverAndNothingForAFileWithout) {
    const std::string withCover = media("cover.mp3", {"rate=44100", "channels=2", "bits=16"});
    TID3v2 tag;
    tag.setTitle("Cover");
    // The back cover comes first in the file; the front one is shown.
    tag.pictures = {{4, "image/png", "back", pngOf(40, 40)},
                    {3, "image/png", "front", pngOf(600, 300)}};
    // ASSERT: without the saved tag the cover checks below would prove nothing.
    ASSERT_TRUE(tag.saveToFile(withCover));
    const std::string without = media("plain.flac", {"rate=44100", "channels=2", "bits=16"});

    TPropertiesDialog form(manager_);
    form.setfilename(withCover);
    EXPECT_FALSE(form.cover()->isHidden());
    // Scaled into 200 x 200 with its shape kept.
    EXPECT_EQ(form.cover()->pixmap().size(), QSize(200, 100));
    // The same dialog is reused, so the earlier cover must be hidden and its pixmap cleared rather
    // than left from the first file.
    form.setfilename(without);
    EXPECT_TRUE(form.cover()->isHidden());
    EXPECT_TRUE(form.cover()->pixmap().isNull());
}

struct FileCase {
    const char* label;
    const char* name;
    std::vector<std::string> content;  // empty: the file is not created
    Values expected;
};

// Lets gtest print a failing parameter by its label instead of its bytes.
std::ostream& operator<<(std::ostream& os, const FileCase& c) { return os << c.label; }

class PropertiesOfAFile : public PropertiesForm, public ::testing::WithParamInterface<FileCase> {};

TEST_P(PropertiesOfAFile, ShowsFormatLayoutAndTags) {
    const FileCase& c = GetParam();
    // Empty content means only the path is made, so the dialog is given a file that does not
    // exist.
    const std::string path = c.content.empty() ? files_.file(c.name) : media(c.name, c.content);
    TPropertiesDialog form(manager_);
    form.setfilename(path);
    expectRows(form.list(), c.expected);
}

// Shared tag lines. track=3 has no row among the nine, and the non-ASCII artist checks that the
// text reaches the row unchanged.
const std::vector<std::string> kFullTags{"title=Blue in Green", "artist=Quartet Ünö",
                                         "album=Sketches",      "track=3",
                                         "year=1959",           "genre=Jazz"};

// Takes the first list by value, appends the second and returns the combined copy, so shared lists
// are never changed.
std::vector<std::string> with(std::vector<std::string> lines, std::vector<std::string> more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

// Format comes from the extension upper-cased even when nothing else is read: Loud.Mp3 gives MP3,
// notes.Txt gives TXT, README gives nothing. Channel counts 6 and 8 show as 5.1 and 7.1, while 4
// stays 4. OnlySomeTags has no format lines and shows 44100 Hz, 2, 16. A file marked invalid or
// with unreadable tags shows only its format, not even its channel line. The label becomes the
// test name, so labels must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    PropertiesDialog, PropertiesOfAFile,
    ::testing::Values(
        FileCase{"StereoWithTags",
                 "tune.flac",
                 with({"rate=44100", "channels=2", "bits=16"}, kFullTags),
                 {"FLAC", "44100 Hz", "2", "16", "Blue in Green", "Quartet Ünö", "Sketches", "1959",
                  "Jazz"}},
        FileCase{"Mono",
                 "voice.wav",
                 {"rate=8000", "channels=1", "bits=8"},
                 {"WAV", "8000 Hz", "1", "8", "", "", "", "", ""}},
        FileCase{"SixChannels",
                 "film.wav",
                 with({"rate=48000", "channels=6", "bits=24"}, kFullTags),
                 {"WAV", "48000 Hz", "5.1", "24", "Blue in Green", "Quartet Ünö", "Sketches",
                  "1959", "Jazz"}},
        FileCase{"EightChannels",
                 "hall.ogg",
                 {"rate=96000", "channels=8", "bits=32"},
                 {"OGG", "96000 Hz", "7.1", "32", "", "", "", "", ""}},
        FileCase{"FourChannels",
                 "quad.flac",
                 {"rate=44100", "channels=4", "bits=16"},
                 {"FLAC", "44100 Hz", "4", "16", "", "", "", "", ""}},
        FileCase{"OnlySomeTags",
                 "part.mp3",
                 {"title=Alone", "year=2001"},
                 {"MP3", "44100 Hz", "2", "16", "Alone", "", "", "2001", ""}},
        FileCase{"MixedCaseExtension",
                 "Loud.Mp3",
                 {"rate=32000"},
                 {"MP3", "32000 Hz", "2", "16", "", "", "", "", ""}},
        FileCase{"NotValid",
                 "broken.wav",
                 with({"valid=0", "rate=44100"}, kFullTags),
                 {"WAV", "", "", "", "", "", "", "", ""}},
        FileCase{"Missing", "gone.flac", {}, {"FLAC", "", "", "", "", "", "", "", ""}},
        FileCase{
            "NoReaderForIt", "notes.Txt", {"rate=44100"}, {"TXT", "", "", "", "", "", "", "", ""}},
        FileCase{"TagsUnreadable",
                 "scratched.ogg",
                 {"tagsfail=1", "channels=6"},
                 {"OGG", "", "", "", "", "", "", "", ""}},
        FileCase{"NoExtension", "README", {"rate=44100"}, {"", "", "", "", "", "", "", "", ""}}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------

struct SecondFileCase {
    const char* label;
    std::vector<std::string> second;  // content of the second file; empty: it is missing
    const char* name;
    const char* format;
};

std::ostream& operator<<(std::ostream& os, const SecondFileCase& c) { return os << c.label; }

class SecondFile : public PropertiesForm, public ::testing::WithParamInterface<SecondFileCase> {};

// The first file fills every row, so each failing second file must clear all of them, leaving only
// its own format.
TEST_P(SecondFile, ReplacesEveryValueOfTheFirst) {
    const SecondFileCase& c = GetParam();
    TPropertiesDialog form(manager_);
    form.setfilename(media("first.flac", with({"rate=48000", "channels=6", "bits=24"}, kFullTags)));
    // ASSERT that the first file really filled the rows; otherwise empty rows afterwards would
    // prove nothing.
    ASSERT_EQ(form.values()[TPropertiesDialog::kRowTitle], QStringLiteral("Blue in Green"));

    const std::string second = c.second.empty() ? files_.file(c.name) : media(c.name, c.second);
    form.setfilename(second);
    expectRows(form.list(), {QString::fromLatin1(c.format), "", "", "", "", "", "", "", ""});
}

// Three ways a second file yields nothing: it does not exist, its reader marks it invalid, or no
// reader takes its extension.
INSTANTIATE_TEST_SUITE_P(
    PropertiesDialog, SecondFile,
    ::testing::Values(SecondFileCase{"Missing", {}, "second.mp3", "MP3"},
                      SecondFileCase{"NotValid", {"valid=0"}, "second.wav", "WAV"},
                      SecondFileCase{"NoReader", {"rate=8000"}, "second.aiff", "AIFF"}),
    [](const ::testing::TestParamInfo<SecondFileCase>& info) {
        return std::string(info.param.label);
    });

// The same path is given twice; after the file is removed, the dialog must read it again instead
// of keeping the earlier values.
TEST_F(PropertiesForm, SameFileGoneSinceShowsOnlyItsFormat) {
    TPropertiesDialog form(manager_);
    const std::string path = media("once.flac", with({"channels=2"}, kFullTags));
    form.setfilename(path);
    ASSERT_EQ(form.values()[TPropertiesDialog::kRowChannels], QStringLiteral("2"));
    std::filesystem::remove(path);
    form.setfilename(path);
    expectRows(form.list(), {"FLAC", "", "", "", "", "", "", "", ""});
}

// Further fields come from "field.NAME=value" lines. TITLE and DATE repeat the title and year rows
// and are dropped. The two artists "Ann|Bo" differ from the artist row and are shown joined by ";
// ". Known names are captioned, so AlbumArtist becomes "Album Artist" and DISCNUMBER becomes
// "Disc", while MOOD stays as it is. The input order is kept.
TEST_F(PropertiesForm, ShowsEveryFurtherFieldOnceBelowTheMainRows) {
    TPropertiesDialog form(manager_);
    form.setfilename(media("full.flac", with(with({"channels=2"}, kFullTags),
                                             {"field.TITLE=Blue in Green", "field.ARTIST=Ann|Bo",
                                              "field.AlbumArtist=Various", "field.DATE=1959",
                                              "field.DISCNUMBER=2", "field.MOOD=calm"})));
    // The title and date rows already say it; two artists differ from the one row.
    const std::vector<std::pair<QString, QString>> expected{
        {"Artist", "Ann; Bo"}, {"Album Artist", "Various"}, {"Disc", "2"}, {"MOOD", "calm"}};
    EXPECT_EQ(form.moreFields(), expected);
    const Shown shown = shownRows(form.list());
    ASSERT_EQ(shown.rows.size(), kRowNames.size() + expected.size());
    // The last four shown rows equal the extra fields, so they follow the nine main rows.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), shown.rows.end() - 4));
    // 5 main rows plus 4 extra fields give the 9 children of Meta Data; the list holds 13 rows in
    // all.
    EXPECT_EQ(form.list()->topLevelItem(1)->childCount(), 9) << "all under Meta Data";

    // The next file's rows replace them.
    form.setfilename(media("plain.flac", kFullTags));
    // plain.flac has no field lines, so nothing is left over from full.flac.
    EXPECT_TRUE(form.moreFields().empty());
    EXPECT_EQ(shownRows(form.list()).rows.size(), kRowNames.size());
}

// Lookup ignores case: ALBUMARTIST and the lower-case ReplayGain name both find their captions. An
// unknown name comes back as given.
TEST(FieldCaption, NamesKnownFieldsInAnyCaseAndKeepsOthers) {
    EXPECT_EQ(fieldcaption("ALBUMARTIST"), QStringLiteral("Album Artist"));
    EXPECT_EQ(fieldcaption("replaygain_track_gain"), QStringLiteral("ReplayGain Track Gain"));
    EXPECT_EQ(fieldcaption("MUSICBRAINZ_TRACKID"), QStringLiteral("MusicBrainz Recording Id"));
    EXPECT_EQ(fieldcaption("Mood"), QStringLiteral("Mood"));
}

// Only 6 and 8 channels get layout names; every other count, including 7 and 16, is written as a
// plain number.
TEST(ChannelsText, NamesSurroundLayoutsAndCountsTheRest) {
    const std::vector<std::pair<int, QString>> cases{{1, "1"},   {2, "2"}, {3, "3"},   {5, "5"},
                                                     {6, "5.1"}, {7, "7"}, {8, "7.1"}, {16, "16"}};
    for (const auto& [channels, text] : cases) EXPECT_EQ(channelstext(channels), text) << channels;
}

// ---------------------------------------------------------------------------------------

class MainWindowProperties : public GuiTest {};

// Two real entries are added, then selected in reverse order; the dialog must show row 0, the
// first in list order, not the first selected.
TEST_F(MainWindowProperties, ShowsTheFirstSelectedEntry) {
    test::TempDir files;
    Tmainform form;
    form.manager().setClassesForTesting({test::textReaderClass()});
    const std::string first = files.file("a.flac");
    const std::string second = files.file("b.ogg");
    writeMedia(first, {"rate=44100", "channels=8", "title=First"});
    writeMedia(second, {"rate=22050", "channels=1", "title=Second"});
    ASSERT_EQ(form.addfile(first), 1);
    ASSERT_EQ(form.addfile(second), 1);

    // Selected bottom-up: the list order decides which one is shown.
    auto* selection = form.view()->selectionModel();
    // The Rows flag selects the whole row, as a click in the view would.
    selection->select(form.model().index(1, 0),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->select(form.model().index(0, 0),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    form.fileProperties1Click();

    TPropertiesDialog* properties = form.propertiesDialog();
    ASSERT_NE(properties, nullptr);
    EXPECT_TRUE(properties->isVisible());
    // Not modal, so the main window stays usable while the dialog is open.
    EXPECT_FALSE(properties->isModal());
    // channels=8 shows as 7.1; no bits line gives 16.
    expectRows(properties->list(), {"FLAC", "44100 Hz", "7.1", "16", "First", "", "", "", ""});

    // With only row 1 selected, the second click refills the same dialog object that the first
    // click opened.
    selection->clearSelection();
    selection->select(form.model().index(1, 0),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    form.fileProperties1Click();
    expectRows(properties->list(), {"OGG", "22050 Hz", "1", "16", "Second", "", "", "", ""});

    // The Ok button is found by its text; if several match, the last one wins.
    QPushButton* ok = nullptr;
    for (auto* b : properties->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Ok")) ok = b;
    ASSERT_NE(ok, nullptr);
    ok->click();
    EXPECT_FALSE(properties->isVisible());
}

// Without a selected entry the dialog object still exists but stays hidden.
TEST_F(MainWindowProperties, WithoutSelectionShowsNothing) {
    Tmainform form;
    form.fileProperties1Click();
    EXPECT_FALSE(form.propertiesDialog()->isVisible());
}

}  // namespace
}  // namespace sonomorph

int main(int argc, char** argv) { return sonomorph::test::runGuiTests(argc, argv); }
