/*
 * Drives the main window directly in an offscreen QApplication, with a text-based test reader
 * registered in place of the real formats and a message hook that records what would have been
 * shown. MainForm's SetUp gives each test its own settings and output folders, resets the shared
 * process state and builds a fresh form. The tests then call the form's slots and list model as a
 * user would: adding files, folders and playlists, sorting, dragging, checking, converting and
 * handling the command line. Conversions run in the background, so tests wait on jobFinished or on
 * state().busy before reading statuses, and a global counter lets the reader factory press the
 * scan dialog's Cancel partway through a folder scan.
 */
#include "app/main_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/scan_dialog.h"
#include "app/shell_services.h"
#include "platform/registry.h"
#include "platform/state.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using test::TempDir;

// Test media: a ".tst" file holds "<seconds> <format text>"; any other content makes
// an invalid reader.
class TextReader : public TBasicDecoder {
  public:
    // Reads "<seconds> <format text>"; a missing or negative number leaves every field as the base
    // class set it, so such a file is rejected like non-audio. For "65 Test 128 Kb/s" the duration
    // is 65 and the format text is "Test 128 Kb/s".
    explicit TextReader(const std::string& fileName) {
        std::ifstream in(fileName);
        int seconds = -1;
        if (in >> seconds && seconds >= 0) {
            // std::ws skips the blank after the number, so the format text starts at its first
            // letter.
            std::getline(in >> std::ws, formatName_);
            duration_ = seconds;
            channels_ = 2;
            sampleRate_ = 44100;
            bitsPerSample_ = 16;
            sampleType_ = kSampleS16;
            valid_ = true;
        }
    }
    // Hands out no audio and reports the end at once, which is why converting these files ends in
    // failure.
    int32_t readBlock(const uint8_t*& block, int32_t& size) override {
        block = nullptr;
        size = 0;
        return 1;
    }
    int32_t getProgress() override { return 100; }
};

// Counts reader constructions across the process; SetUp resets it to zero for each test.
std::atomic<int> gConstructions{0};
// When set, the third construction clicks that form's scan dialog Cancel, stopping a scan partway.
Tmainform* gCancelAfter3 = nullptr;

std::unique_ptr<TDecoder> makeTextReader(const std::string& fileName) {
    // The click happens inside the third construction, which still returns its reader afterwards.
    if (++gConstructions == 3 && gCancelAfter3)
        gCancelAfter3->scanDialog()->cancelButton()->click();
    return std::make_unique<TextReader>(fileName);
}

// One QApplication for the whole program, built on first use with the offscreen platform set
// before it exists, and never deleted.
QApplication& app() {
    static int argc = 1;
    static char name[] = "mainform_test";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// One call of the form's message hook, kept in order so tests can check what would have been
// shown.
struct Message {
    std::string title;
    std::string text;
    MessageIcon icon;
};

class MainForm : public ::testing::Test {
  protected:
    // The environment is set first, so the form built next reads and writes settings under the
    // test's own folder.
    void SetUp() override {
        app();
        setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        setenv("HOME", config_.path().c_str(), 1);
        state().config = TConfig{};
        state().busy = false;
        gConstructions = 0;
        gCancelAfter3 = nullptr;
        form_ = std::make_unique<Tmainform>();
        form_->manager().setClassesForTesting(
            {{"TTextReader", "*.tst", "Test Files (*.tst)|*.tst", {".tst"}, &makeTextReader}});
        // Messages are recorded instead of shown, so no modal box stops a test.
        form_->hooks().message = [this](const std::string& t, const std::string& x, MessageIcon i) {
            messages_.push_back({t, x, i});
        };
        // Set after the form is built, since building it can load saved settings over
        // state().config.
        state().config.output = out_.path().string();
    }

    // Waits for a job still running before destroying the form it reports to.
    void TearDown() override {
        waitForJob();
        form_.reset();
    }

    std::string media(const std::string& name, const std::string& content) {
        const std::string path = files_.file(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        test::writeFile(path, content);
        return path;
    }

    // Polls up to 500 times with 10 ms of events and a 5 ms sleep, about 7.5 seconds at most, then
    // one last pass delivers whatever was queued at the end.
    void waitForJob() {
        for (int i = 0; i < 500 && state().busy; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
        QApplication::processEvents();
    }

    // Display texts of one model column, from the top row down.
    std::vector<std::string> column(int c) {
        std::vector<std::string> out;
        auto& model = form_->model();
        for (int r = 0; r < model.rowCount(); ++r)
            out.push_back(model.data(model.index(r, c), Qt::DisplayRole).toString().toStdString());
        return out;
    }

    TempDir config_, files_, out_;
    std::unique_ptr<Tmainform> form_;
    std::vector<Message> messages_;
};

TEST_F(MainForm, ListShowsFourColumnsWithTheirHeaders) {
    auto& model = form_->model();
    ASSERT_EQ(model.columnCount(), 4);
    const char* headers[] = {"       File", "Format", "Duration (hms)", "Status"};
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(),
                  headers[c]);
    form_->addfile(media("Track One.tst", "65 Test 128 Kb/s"));
    EXPECT_EQ(column(0), std::vector<std::string>{"Track One"});
    EXPECT_EQ(column(1), std::vector<std::string>{"Test 128 Kb/s"});
    // 65 seconds shown as hours, minutes and seconds: 00:01:05.
    EXPECT_EQ(column(2), std::vector<std::string>{"00:01:05"});
    EXPECT_EQ(column(3), std::vector<std::string>{"Ready"});
    EXPECT_EQ(model.data(model.index(0, 0), Qt::CheckStateRole).toInt(), Qt::Checked);
}

// The checks run in this order: busy, then the output folder, then the empty list; each test step
// shows the earlier one wins.
TEST_F(MainForm, ConvertGuardsComeInTheirOrder) {
    // Busy wins over everything.
    state().busy = true;
    form_->convert();
    state().busy = false;
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].title, "Operation in progress");
    EXPECT_EQ(messages_[0].text, "Conversion already started");

    // A missing output folder comes before the empty-list warning, whatever the list
    // holds: its creation is offered, and declining starts nothing.
    std::vector<std::string> offered;
    // Stands in for the offer to create the folder; returning false declines it.
    form_->hooks().createFolder = [&](const std::string& path) {
        offered.push_back(path);
        return false;
    };
    state().config.output = out_.file("missing");
    form_->convert();
    form_->addfile(media("a.tst", "1 x"));
    form_->convert();
    // Both calls, with the list empty and then with one entry, offered the same missing folder and
    // added no message.
    EXPECT_EQ(offered, std::vector<std::string>(2, out_.file("missing")));
    EXPECT_EQ(messages_.size(), 1u);
    // A file where the folder should be cannot be created: the job's check says so.
    state().config.output = media("a.tst", "1 x");
    form_->convert();
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[1].title, "Error!");
    EXPECT_EQ(messages_[1].text, "Output folder does not exists! Please select another folder.");

    form_->clear();
    state().config.output = out_.path().string();
    form_->convert();
    ASSERT_EQ(messages_.size(), 3u);
    EXPECT_EQ(messages_[2].title, "Warning!");
    EXPECT_EQ(messages_[2].text,
              "Conversion list is empty. Please add files before start conversion.");
    // Still two: neither the file-as-folder case nor the empty-list case offered to create a
    // folder.
    EXPECT_EQ(offered.size(), 2u);
    EXPECT_FALSE(state().busy);
}

TEST_F(MainForm, SameFolderModeConvertsWithoutAnOutputFolder) {
    form_->addfile(media("a.tst", "1 x"));
    state().config.output = out_.file("missing");
    // The click turns samefolder on in the settings, so the missing output folder is never
    // checked.
    form_->samefolder()->click();
    QSignalSpy finished(form_.get(), &Tmainform::jobFinished);
    form_->convert();
    EXPECT_TRUE(messages_.empty());
    ASSERT_TRUE(finished.wait(10000));
    // The entry was processed (whatever its result) and unchecked.
    EXPECT_NE(column(3)[0], "Ready");
    // A processed entry is unchecked, and with no entry checked the check-all box goes off too.
    EXPECT_FALSE(form_->list().isChecked(form_->list().at(0)));
    EXPECT_FALSE(form_->checkBoxAll()->isChecked());
}

TEST_F(MainForm, AFailedEntryShowsWhyWhenPointedAt) {
    // The test reader holds no audio, which fails its conversion.
    form_->addfile(media("a.tst", "1 x"));
    form_->addfile(media("b.tst", "1 x"));
    // An unchecked entry is skipped by the job and keeps its Ready status.
    form_->list().setChecked(form_->list().at(1), false);
    QSignalSpy finished(form_.get(), &Tmainform::jobFinished);
    form_->convert();
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(column(3), (std::vector<std::string>{"Failed!", "Ready"}));
    auto& model = form_->model();
    EXPECT_EQ(model.data(model.index(0, 3), Qt::ToolTipRole).toString().toStdString(),
              "The file holds no audio");
    // An entry with nothing to say names the folder it is in instead.
    EXPECT_EQ(
        model.data(model.index(1, 3), Qt::ToolTipRole).toString().toStdString().rfind("In /", 0),
        0u);
}

// Answers the next modal message box with `button` and notes what it said.
struct BoxAnswer {
    QString title, text;
    bool shown = false;
};

// Polls every 10 ms for a modal message box; the first found is recorded and answered, and the
// timer then deletes itself. The answer struct is captured by reference, so it must outlive the
// box. The QPointer lets a caller delete a timer that never fired.
QPointer<QTimer> answerNextBox(QObject* owner, QMessageBox::StandardButton button,
                               BoxAnswer& answer) {
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, owner, [timer, button, &answer] {
        // convert() blocks in the box's own event loop, and this timer keeps firing inside it.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        answer = {box->windowTitle(), box->text(), true};
        timer->stop();
        timer->deleteLater();
        box->button(button)->click();
    });
    timer->start(10);
    return timer;
}

TEST_F(MainForm, TwoEntriesWritingOneOutputAreAskedAboutBeforeTheJobStarts) {
    // Two extensions are registered, so song.tst and song.tsu both lead to song.flac in the output
    // folder.
    form_->manager().setClassesForTesting({{"TTextReader",
                                            "*.tst;*.tsu",
                                            "Test Files (*.tst *.tsu)|*.tst;*.tsu",
                                            {".tst", ".tsu"},
                                            &makeTextReader}});
    const std::string first = media("album/song.tst", "1 x");
    const std::string second = media("album/song.tsu", "1 y");
    form_->addfile(first);
    form_->addfile(second);
    form_->addfile(media("album/intro.tst", "1 z"));
    // FLAC makes the shared output name song.flac; intro becomes intro.flac and is not part of the
    // clash.
    form_->formatbox()->setCurrentIndex(kFormatFLAC);

    BoxAnswer no;
    // Answering No stops everything before it starts: the form is not busy and every entry stays
    // Ready.
    answerNextBox(form_.get(), QMessageBox::No, no);
    form_->convert();
    ASSERT_TRUE(no.shown);
    EXPECT_EQ(no.title.toStdString(), "Warning!");
    const std::string text = no.text.toStdString();
    EXPECT_NE(text.find(first), std::string::npos) << text;
    EXPECT_NE(text.find(second), std::string::npos) << text;
    EXPECT_NE(text.find(out_.file("song.flac")), std::string::npos) << text;
    EXPECT_EQ(text.find("intro"), std::string::npos) << text;
    EXPECT_FALSE(state().busy);
    EXPECT_EQ(column(3), (std::vector<std::string>{"Ready", "Ready", "Ready"}));

    // Unchecking one of the pair leaves nothing to ask about.
    form_->list().setChecked(form_->list().at(1), false);
    BoxAnswer none;
    // Kept as a QPointer because no box is expected here: the timer would go on polling, so it is
    // deleted by hand.
    const QPointer<QTimer> watcher = answerNextBox(form_.get(), QMessageBox::Yes, none);
    QSignalSpy finished(form_.get(), &Tmainform::jobFinished);
    form_->convert();
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_FALSE(none.shown);
    // A timer that had fired would already be gone, and deleting the null pointer then does
    // nothing.
    delete watcher.data();
    EXPECT_EQ(column(3)[1], "Ready");
    EXPECT_NE(column(3)[0], "Ready");

    // Answered Yes, the job runs.
    form_->list().setChecked(form_->list().at(0), true);
    form_->list().setChecked(form_->list().at(1), true);
    BoxAnswer yes;
    answerNextBox(form_.get(), QMessageBox::Yes, yes);
    // Entries running side by side: the later of the pair finds the output taken and asks.
    QTimer overwrite;
    // Answers later boxes, such as the overwrite question, only once the clash box has been
    // answered, so that first box is left to answerNextBox.
    QObject::connect(&overwrite, &QTimer::timeout, [&yes] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && yes.shown) box->button(QMessageBox::Yes)->click();
    });
    overwrite.start(10);
    form_->convert();
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_TRUE(yes.shown);
    EXPECT_NE(column(3)[1], "Ready");
}

TEST_F(MainForm, ClosingIsRefusedWhileBusy) {
    state().busy = true;
    // Shown first, so close acts on an open window.
    form_->show();
    EXPECT_FALSE(form_->close());
    state().busy = false;
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "Operation in progress. Please wait...");
    EXPECT_TRUE(form_->close());
}

TEST_F(MainForm, CheckAllBoxFollowsTheEntries) {
    // An empty list leaves the check-all box off.
    EXPECT_FALSE(form_->checkBoxAll()->isChecked());  // empty list
    form_->addfile(media("a.tst", "1 x"));
    form_->addfile(media("b.tst", "1 x"));
    EXPECT_TRUE(form_->checkBoxAll()->isChecked());

    auto& model = form_->model();
    // Changing one entry's check state through the model updates the box at once.
    model.setData(model.index(1, 0), Qt::Unchecked, Qt::CheckStateRole);
    EXPECT_FALSE(form_->checkBoxAll()->isChecked());
    model.setData(model.index(1, 0), Qt::Checked, Qt::CheckStateRole);
    EXPECT_TRUE(form_->checkBoxAll()->isChecked());

    form_->checkBoxAll()->click();  // unchecks every entry
    EXPECT_EQ(form_->list().countChecked(), 0);
    form_->checkBoxAll()->click();
    EXPECT_EQ(form_->list().countChecked(), 2);

    form_->view()->selectAll();
    // Deleting every entry turns the box off again.
    form_->deleteSelected();
    EXPECT_FALSE(form_->checkBoxAll()->isChecked());
}

// Each column keeps its own direction flag, which starts descending and flips on every click. File
// compares upper-cased, so Apple sorts as APPLE; Format compares as is, where "B" sorts below "a"
// and "b".
TEST_F(MainForm, HeaderClicksSortDescendingThenAscendingPerColumn) {
    form_->addfile(media("banana.tst", "3 b"));
    form_->addfile(media("Apple.tst", "1 B"));
    form_->addfile(media("cherry.tst", "2 a"));

    form_->vstHeaderClick(0);  // File, first click: descending, letters compared upper-cased
    EXPECT_EQ(column(0), (std::vector<std::string>{"cherry", "banana", "Apple"}));
    form_->vstHeaderClick(0);
    EXPECT_EQ(column(0), (std::vector<std::string>{"Apple", "banana", "cherry"}));

    form_->vstHeaderClick(1);  // another column starts descending; case counts there
    EXPECT_EQ(column(1), (std::vector<std::string>{"b", "a", "B"}));
    form_->vstHeaderClick(1);
    EXPECT_EQ(column(1), (std::vector<std::string>{"B", "a", "b"}));

    form_->vstHeaderClick(2);
    // Durations are compared by their time: 3, 2 and then 1 second.
    EXPECT_EQ(column(2), (std::vector<std::string>{"00:00:03", "00:00:02", "00:00:01"}));
    form_->vstHeaderClick(0);  // File keeps its own direction flag: descending again
    EXPECT_EQ(column(0), (std::vector<std::string>{"cherry", "banana", "Apple"}));
}

TEST_F(MainForm, DragReorderMovesTheFocusedEntry) {
    for (const char* n : {"a", "b", "c", "d"})
        form_->addfile(media(std::string(n) + ".tst", "1 x"));
    auto& model = form_->model();
    // A row of -1 with a parent drops onto that entry, -1 without a parent lands outside the
    // entries, and a row n without a parent drops before row n, or after the last entry when n is
    // the count.
    auto drop = [&](int dragged, int row, int parentRow) {
        std::unique_ptr<QMimeData> mime(model.mimeData({model.index(dragged, 0)}));
        // The dragged entry is set on the model as a drag from the view would set it, and cleared
        // after each drop.
        model.setDragEntry(model.entryAt(dragged));
        model.dropMimeData(mime.get(), Qt::MoveAction, row, 0,
                           parentRow >= 0 ? model.index(parentRow, 0) : QModelIndex());
        model.setDragEntry(nullptr);
    };
    drop(0, -1, 0);  // onto itself
    EXPECT_EQ(column(0), (std::vector<std::string>{"a", "b", "c", "d"}));
    drop(1, -1, -1);  // outside the entries
    EXPECT_EQ(column(0), (std::vector<std::string>{"a", "b", "c", "d"}));
    drop(0, -1, 2);  // on "c": after it
    // "a" dropped onto "c" lands right after it: b, c, a, d.
    EXPECT_EQ(column(0), (std::vector<std::string>{"b", "c", "a", "d"}));
    drop(3, 0, -1);  // above "b": before it
    EXPECT_EQ(column(0), (std::vector<std::string>{"d", "b", "c", "a"}));
    drop(0, 4, -1);  // below the last entry
    // Row 4 equals the entry count, so "d" moves from the top to the end.
    EXPECT_EQ(column(0), (std::vector<std::string>{"b", "c", "a", "d"}));

    // A drag from somewhere else is not a reorder.
    QMimeData foreign;
    foreign.setText(QStringLiteral("x"));
    // Text from another program is not the list's own data, so a move is refused.
    EXPECT_FALSE(model.canDropMimeData(&foreign, Qt::MoveAction, 0, 0, {}));
}

TEST_F(MainForm, KeepFoldersAndSameFolderExcludeEachOther) {
    auto& config = state().config;
    form_->keepfolders()->click();
    EXPECT_TRUE(config.keepfolder);
    config.openfolder = true;

    // Turning samefolder on clears keepfolder and openfolder and disables every control that
    // chooses an output folder.
    form_->samefolder()->click();
    EXPECT_TRUE(config.samefolder);
    EXPECT_FALSE(config.keepfolder);
    EXPECT_FALSE(config.openfolder);
    EXPECT_FALSE(form_->keepfolders()->isChecked());
    EXPECT_FALSE(form_->keepfolders()->isEnabled());
    EXPECT_FALSE(form_->browseButton()->isEnabled());
    EXPECT_FALSE(form_->openFolderButton()->isEnabled());
    EXPECT_FALSE(form_->pathEdit()->isEnabled());

    form_->samefolder()->click();
    EXPECT_TRUE(form_->keepfolders()->isEnabled());
    EXPECT_TRUE(form_->browseButton()->isEnabled());
    form_->keepfolders()->click();
    form_->samefolder()->setEnabled(true);
    EXPECT_TRUE(config.keepfolder);
    EXPECT_FALSE(config.samefolder);
}

// Both options are saved on; at start samefolder wins, and keepfolder is cleared in the process
// state as well.
TEST_F(MainForm, SavedFolderOptionsApplyAtStart) {
    state().config.samefolder = true;
    state().config.keepfolder = true;
    ASSERT_TRUE(saveconfig(state().config));
    Tmainform second;
    EXPECT_TRUE(second.samefolder()->isChecked());
    EXPECT_FALSE(second.keepfolders()->isChecked());
    EXPECT_FALSE(second.keepfolders()->isEnabled());
    EXPECT_FALSE(state().config.keepfolder);
}

// A dropped or command-line .m3u is taken as a file, and no reader claims it, so nothing is added.
// Add Files opens the playlist instead and adds its readable local entries in order; the comment,
// the blank line, the URL and the non-audio bad.tst add nothing.
TEST_F(MainForm, IntakeRoadsTreatPlaylistsDifferently) {
    const std::string a = media("a.tst", "1 x");
    const std::string b = media("b.tst", "1 x");
    media("bad.tst", "not audio");
    const std::string list =
        media("list.m3u", "#EXTM3U\na.tst\n\nhttp://x/y.tst\nbad.tst\nb.tst\n");

    form_->wmDropFiles({QString::fromStdString(list)});  // dropped playlists are not expanded
    form_->processcommandline({QString::fromStdString(list)});
    EXPECT_EQ(form_->list().size(), 0u);

    form_->hooks().openFiles = [&] { return QStringList{QString::fromStdString(list)}; };
    form_->addFiles();  // the Add Files road expands them
    EXPECT_EQ(column(0), (std::vector<std::string>{"a", "b"}));
    // Add Files remembers the folder of what it opened as config.recent.
    EXPECT_EQ(state().config.recent, files_.path().string());

    form_->wmDropFiles({QString::fromStdString(a), QString::fromStdString(b)});  // duplicates
    // Paths already in the list are not added a second time.
    EXPECT_EQ(form_->list().size(), 2u);
}

TEST_F(MainForm, DuplicatePathsAreAddedOnceButLetterCaseCounts) {
    const std::string lower = media("song.tst", "1 x");
    const std::string upper = media("SONG.tst", "1 x");
    form_->addfile(lower);
    form_->addfile(lower);
    form_->addfile(upper);
    // song.tst and SONG.tst are two different entries.
    EXPECT_EQ(form_->list().size(), 2u);
}

TEST_F(MainForm, HundredHoursShowThreeHourDigits) {
    form_->addfile(media("long.tst", "360000 x"));
    form_->addfile(media("almost.tst", "359999 x"));
    // 360000 seconds is exactly 100 hours; the hour field grows to three digits instead of
    // wrapping.
    EXPECT_EQ(column(2), (std::vector<std::string>{"100:00:00", "99:59:59"}));
}

TEST_F(MainForm, FolderScanAddsSupportedFilesWithOrWithoutSubfolders) {
    media("scan/one.tst", "1 x");
    media("scan/two.tst", "1 x");
    media("scan/notes.txt", "1 x");
    media("scan/sub/three.tst", "1 x");
    const std::string folder = files_.file("scan");

    form_->wmDropFiles({QString::fromStdString(folder)});
    // Without recurse only the two .tst files directly in the folder are added; notes.txt has no
    // reader and sub is not entered.
    EXPECT_EQ(form_->list().size(), 2u);
    EXPECT_FALSE(state().busy);
    // Once the scan ends the form is no longer busy and holds no folders still to scan.
    EXPECT_TRUE(form_->folders().empty());

    form_->clear();
    state().config.recurse = true;
    // The hook stands in for the folder dialog; with recurse on, sub/three.tst is added as well.
    form_->hooks().selectFolder = [&](const std::string&) { return std::optional(folder); };
    form_->addFolder1Click();
    EXPECT_EQ(form_->list().size(), 3u);
    EXPECT_EQ(state().config.recent, folder);
}

TEST_F(MainForm, CancelDuringAScanKeepsWhatWasAdded) {
    for (int i = 0; i < 20; ++i) media("many/f" + std::to_string(i) + ".tst", "1 x");
    gCancelAfter3 = form_.get();
    form_->wmDropFiles({QString::fromStdString(files_.file("many"))});
    const auto added = form_->list().size();
    // The third reader is still added after the click, so at least three entries remain, and the
    // scan stops before all 20.
    EXPECT_GE(added, 3u);
    EXPECT_LT(added, 20u);
    EXPECT_FALSE(state().busy);
    EXPECT_TRUE(state().scancancelled);
    EXPECT_TRUE(form_->folders().empty());
}

TEST_F(MainForm, UnattendedModeEndsWithItsExitCode) {
    // Nothing to convert: exit code 1. The switch is recognised in any letter case, but
    // only in first place.
    form_->processcommandline(
        {QStringLiteral("/automate"), QString::fromStdString(files_.file("x.wav"))});
    EXPECT_TRUE(form_->automate());
    // exitCode stays empty until a run sets it; 1 here, since x.wav does not exist and nothing was
    // added.
    EXPECT_EQ(form_->exitCode(), std::optional<int>(1));

    Tmainform second;
    // The later forms get the fixture's reader classes and message hook, so they behave like the
    // first one.
    second.manager().setClassesForTesting(form_->manager().classes());
    second.hooks().message = form_->hooks().message;
    second.processcommandline(
        {QString::fromStdString(media("a.tst", "1 x")), QStringLiteral("/AUTOMATE")});
    // /AUTOMATE in second place does not switch the mode, and the file before it is still added.
    EXPECT_FALSE(second.automate());
    EXPECT_EQ(second.list().size(), 1u);

    Tmainform third;  // loads the saved settings: point them at the test folder again
    state().config.output = out_.path().string();
    third.manager().setClassesForTesting(form_->manager().classes());
    third.hooks().message = form_->hooks().message;
    QSignalSpy finished(&third, &Tmainform::jobFinished);
    // The folder holds only a.tst from the step above, so one entry is added and the job runs to
    // its end before exitCode is read.
    third.processcommandline(
        {QStringLiteral("/AUTOMATE"), QString::fromStdString(files_.path().string())});
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(third.exitCode(), std::optional<int>(0));
    EXPECT_EQ(third.list().size(), 1u);
}

TEST_F(MainForm, HelpNamesTheMissingManual) {
    const std::string expected = helpfile();
    // Only runs where the manual is absent, so the message can be checked.
    if (std::filesystem::exists(expected)) GTEST_SKIP() << "the manual is present: " << expected;
    form_->contents1Click();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "Unable to open help file " + expected);
}

TEST_F(MainForm, FormatBoxListsTheNineEncodersAndStoresTheChoice) {
    ASSERT_EQ(form_->formatbox()->count(), 9);
    EXPECT_EQ(form_->formatbox()->itemText(6).toStdString(), "APE - Monkey's Audio Encoder");
    EXPECT_EQ(form_->formatbox()->itemText(8).toStdString(), "OPUS - Opus Interactive Audio Codec");
    QSignalSpy settings(form_.get(), &Tmainform::settingsRequested);
    form_->formatbox()->setCurrentIndex(8);
    // The stored codec is the box's index, 8.
    EXPECT_EQ(state().config.codec, 8);
    form_->button3Click();
    ASSERT_EQ(settings.count(), 1);
    // The settings request carries 9 for index 8, one more than the stored codec.
    EXPECT_EQ(settings.at(0).at(0).toInt(), 9);
}

// Lookup order: the folder stored under the companion's registry key, then PATH; when neither
// holds the program, a note is shown and the product page opened. The hooks record starts and page
// openings instead of performing them.
TEST(Companions, LaunchFromRegisteredFolderThenPathElseProductPage) {
    app();
    TempDir home, bin;
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    const Companion companion{QStringLiteral("Editor"), "Software\\Maker\\Editor\\Settings",
                              "sonomorph-test-editor", "https://example.org/editor"};
    std::vector<std::string> started, opened;
    QStringList notes;
    LaunchHooks hooks;
    hooks.start = [&](const std::string& p, const std::vector<std::string>& args) {
        started.push_back(p + (args.empty() ? "" : " " + args[0]));
        return true;
    };
    hooks.openUrl = [&](const std::string& u) { opened.push_back(u); };
    hooks.notFound = [&](const QString& t) { notes << t; };

    // Registered folder without the program, and nothing on PATH.
    {
        // Scoped so the store is saved and closed before launchcompanion reads it.
        RegistryStore store;
        store.writeString(companion.registryKey, "path", bin.path().string());
        ASSERT_TRUE(store.save());
    }
    // The registered folder is still empty, so the lookup fails and falls back to the product
    // page.
    EXPECT_FALSE(launchcompanion(companion, {}, hooks));
    ASSERT_EQ(notes.size(), 1);
    EXPECT_TRUE(notes[0].startsWith(QStringLiteral("Component not found")));
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/editor"});

    // The program in the registered folder, with the argument.
    test::writeFile(bin.file("sonomorph-test-editor"), std::string("#!/bin/sh\n"));
    // Owner read, write and run rights, so the file can be started as a program.
    std::filesystem::permissions(bin.file("sonomorph-test-editor"),
                                 std::filesystem::perms::owner_all);
    EXPECT_TRUE(launchcompanion(companion, "/music/a b.mp3", hooks));
    ASSERT_EQ(started.size(), 1u);
    // The path with its space is passed as one whole argument.
    EXPECT_EQ(started[0], bin.file("sonomorph-test-editor") + " /music/a b.mp3");
}

}  // namespace
}  // namespace sonomorph
