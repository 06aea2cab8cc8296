// The main window as someone new to it meets it: its keys, what it says about sources it
// could not take, folders whose files sit in subfolders, the output folder, the list's
// columns and the end of a batch.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <functional>

#include "app/main_form.h"
#include "app/progress_delegate.h"
#include "app/properties_dialog.h"
#include "app/settings.h"
#include "app/shell_services.h"
#include "dialogs_support.h"
#include "engine/conversion_job.h"
#include "platform/config.h"
#include "platform/state.h"

namespace sonomorph {
namespace {

using test::TempDir;

QStringList gQtWarnings;

/// Lets the window work until `done` holds; false when it never did. The limit only ends a
/// broken run, no verdict rests on it.
bool waitUntil(const std::function<bool()>& done) {
    QDeadlineTimer limit(60000);
    while (!done()) {
        if (limit.hasExpired()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg) gQtWarnings << text;
}

class MainWindow : public test::GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        setenv("HOME", home_.path().c_str(), 1);
        form_ = std::make_unique<Tmainform>();
        form_->manager().setClassesForTesting({test::textReaderClass()});
        form_->hooks().message = [this](const std::string& title, const std::string& text,
                                        MessageIcon) { messages_.push_back(title + ": " + text); };
        state().config.output = out_.path().string();
    }

    void TearDown() override {
        for (int i = 0; i < 1000 && state().busy; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
        form_.reset();
        GuiTest::TearDown();
    }

    std::string media(const std::string& name, const std::vector<std::string>& lines = {}) {
        const std::string path = files_.file(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        test::writeMedia(path, lines);
        return path;
    }

    /// Shows the window and gives it the focus, so that keys reach its shortcuts.
    void showActive() {
        form_->show();
        form_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    }

    TempDir files_, out_;
    std::unique_ptr<Tmainform> form_;
    std::vector<std::string> messages_;
};

TEST_F(MainWindow, EveryShortcutBelongsToOneActionAndWorksFromTheList) {
    gQtWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    // The context menu shows the keys in its captions but registers none of them.
    std::map<QString, int> owners;
    for (QAction* action : form_->findChildren<QAction*>())
        for (const QKeySequence& key : action->shortcuts()) ++owners[key.toString()];
    for (const char* key : {"F5", "F1", "Del", "Ctrl+A", "Ctrl+P", "Ctrl+F", "F8"})
        EXPECT_EQ(owners[QString::fromLatin1(key)], 1) << key;
    QStringList contextCaptions;
    for (QAction* action : form_->view()->actions()) contextCaptions << action->text();
    EXPECT_TRUE(contextCaptions.contains(QStringLiteral("Convert\tF5")))
        << contextCaptions.join(',').toStdString();
    EXPECT_TRUE(contextCaptions.contains(QStringLiteral("Delete File...\tDel")));

    media("a.mp3", {"blocks=1"});
    media("b.mp3", {"blocks=1"});
    form_->addfile(files_.file("a.mp3"));
    form_->addfile(files_.file("b.mp3"));
    showActive();
    form_->view()->setFocus();

    // Ctrl+P asks for the properties of the selected entry; Delete removes it.
    form_->view()->selectionModel()->select(
        form_->model().index(0, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QSignalSpy properties(form_.get(), &Tmainform::propertiesRequested);
    QTest::keyClick(form_->view(), Qt::Key_P, Qt::ControlModifier);
    ASSERT_EQ(properties.count(), 1);
    EXPECT_EQ(properties.at(0).at(0).toString().toStdString(), files_.file("a.mp3"));
    QTest::keyClick(form_->view(), Qt::Key_Delete);
    ASSERT_EQ(form_->list().size(), 1u);

    // Ctrl+A opens the file picker, F5 starts the batch, from the list and from the
    // format box alike.
    int pickers = 0;
    form_->hooks().openFiles = [&] {
        ++pickers;
        return QStringList{};
    };
    QTest::keyClick(form_->view(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(form_->formatbox(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(pickers, 2);
    QSignalSpy finished(form_.get(), &Tmainform::jobFinished);
    QTest::keyClick(form_->formatbox(), Qt::Key_F5);
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(form_->list().size(), 1u);

    // In the output-folder field, Delete and Ctrl+A edit the text, as in any text field,
    // and leave the list alone.
    form_->addfile(files_.file("a.mp3"));
    form_->view()->selectAll();
    form_->pathEdit()->setFocus();
    form_->pathEdit()->setCursorPosition(0);
    const QString before = form_->pathEdit()->text();
    QTest::keyClick(form_->pathEdit(), Qt::Key_Delete);
    QTest::keyClick(form_->pathEdit(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(form_->list().size(), 2u);
    EXPECT_EQ(pickers, 2);
    EXPECT_EQ(form_->pathEdit()->selectedText(), before.mid(1));

    qInstallMessageHandler(previous);
    for (const QString& warning : gQtWarnings)
        EXPECT_FALSE(warning.contains(QStringLiteral("Ambiguous"))) << warning.toStdString();
}

TEST_F(MainWindow, TheOutputFolderIsTypedAndAMissingOneIsOfferedForCreation) {
    EXPECT_FALSE(form_->pathEdit()->isReadOnly());
    const std::string typed = out_.file("new/deeper");
    form_->pathEdit()->clear();
    QTest::keyClicks(form_->pathEdit(), QString::fromStdString(typed + "  "));
    EXPECT_EQ(state().config.output, typed);

    form_->addfile(media("a.mp3", {"blocks=2"}));
    state().config.codec = kFormatWAV;
    std::vector<std::string> offered;
    bool answer = false;
    form_->hooks().createFolder = [&](const std::string& path) {
        offered.push_back(path);
        return answer;
    };
    form_->convert();  // declined: nothing made, nothing started
    EXPECT_FALSE(state().busy);
    EXPECT_FALSE(std::filesystem::exists(typed));
    answer = true;
    QSignalSpy finished(form_.get(), &Tmainform::jobFinished);
    form_->convert();
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(offered, std::vector<std::string>(2, typed));
    EXPECT_TRUE(std::filesystem::is_regular_file(typed + "/a.wav")) << messages_.size();
}

TEST_F(MainWindow, FolderDialogsStartInTheMusicFolderThenTheLastOneUsed) {
    std::vector<std::string> starts;
    std::optional<std::string> chosen;
    form_->hooks().selectFolder = [&](const std::string& start) {
        starts.push_back(start);
        return chosen;
    };
    const std::string music = home_.file("Music");
    std::filesystem::create_directories(music);
    state().config.recent.clear();
    form_->addFolder1Click();  // cancelled
    chosen = files_.path().string();
    form_->addFolder1Click();
    form_->addFolder1Click();
    // A remembered folder that is gone counts as none.
    state().config.recent = files_.file("gone");
    form_->addFolder1Click();
    EXPECT_EQ(starts, (std::vector<std::string>{music, music, files_.path().string(), music}));
}

TEST_F(MainWindow, OverwriteAnswersToAllHoldForTheRestOfTheBatch) {
    using Answer = Tmainform::OverwriteAnswer;
    state().config.codec = kFormatWAV;
    state().config.askoverwrite = true;
    state().config.jobs = 1;
    for (const char* name : {"a", "b", "c"}) {
        form_->addfile(media(std::string(name) + ".mp3", {"blocks=1"}));
        test::writeFile(out_.file(std::string(name) + ".wav"), std::string("old"));
    }
    std::vector<std::string> asked;
    Answer answer = Answer::NoToAll;
    form_->hooks().overwriteAnswer = [&](const std::string& path) {
        asked.push_back(path);
        return answer;
    };
    auto runBatch = [&] {
        form_->model().setAllChecked(true);
        QSignalSpy finished(form_.get(), &Tmainform::jobFinished);
        form_->convert();
        ASSERT_TRUE(finished.wait(20000));
    };
    // "No to all": asked once, every file gets a free name, nothing is replaced.
    runBatch();
    EXPECT_EQ(asked.size(), 1u);
    for (const char* name : {"a", "b", "c"}) {
        EXPECT_EQ(test::readFile(out_.file(std::string(name) + ".wav")).size(), 3u) << name;
        EXPECT_GT(std::filesystem::file_size(out_.file(std::string(name) + " (2).wav")), 44u)
            << name;
    }
    // The next batch asks afresh; "Yes to all" replaces them all.
    answer = Answer::YesToAll;
    runBatch();
    EXPECT_EQ(asked.size(), 2u);
    for (const char* name : {"a", "b", "c"})
        EXPECT_GT(std::filesystem::file_size(out_.file(std::string(name) + ".wav")), 44u) << name;
    EXPECT_FALSE(std::filesystem::exists(out_.file("a (3).wav")));
}

TEST_F(MainWindow, TheListShowsDurationFormatsAlikeAndEachSourcesFolder) {
    // A fresh profile stores the Duration column's width as 0: it shows all the same.
    ASSERT_EQ(state().config.col[TFilesModel::kColDuration], 0);
    EXPECT_GE(form_->view()->columnWidth(TFilesModel::kColDuration),
              form_->view()->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")));

    const std::pair<const char*, const char*> formats[] = {
        {"FLAC : 22% ratio", "FLAC: 22% ratio"},
        {"WMA : 128Kb/s", "WMA: 128 Kb/s"},
        {"AIFF: 16 bit", "AIFF: 16 bit"},
        {"TwinVQ : 80Kb/s", "TwinVQ: 80 Kb/s"},
        {"MP3 CBR 128 Kb/s", "MP3 CBR 128 Kb/s"},
        {"APE : Extra High", "APE: Extra High"},
        {"Ogg Opus ", "Ogg Opus"},
    };
    for (const auto& [reader, shown] : formats)
        EXPECT_EQ(listformattext(reader).toStdString(), shown) << reader;

    form_->addfile(media("one/01 - Intro.mp3"));
    form_->addfile(media("two/01 - Intro.mp3"));
    auto& model = form_->model();
    for (int row : {0, 1})
        EXPECT_NE(model.data(model.index(row, TFilesModel::kColFormat), Qt::ToolTipRole)
                      .toString()
                      .toStdString()
                      .find(files_.file(row == 0 ? "one" : "two")),
                  std::string::npos);
}

TEST_F(MainWindow, PropertiesShowTheTrackNumberAndTheDuration) {
    TPropertiesDialog dialog(form_->manager());
    dialog.setfilename(media("t.mp3", {"track=7", "title=Seven"}));
    EXPECT_EQ(dialog.summary()->text().toStdString(), "Track: 7    Duration: 00:00:00");
    EXPECT_FALSE(dialog.summary()->isHidden());
    dialog.setfilename(files_.file("missing.mp3"));
    EXPECT_TRUE(dialog.duration().isEmpty());
    EXPECT_TRUE(dialog.summary()->isHidden());
}

TEST_F(MainWindow, ABatchEndsWithASummaryLineInsteadOfAnEmptyBar) {
    state().config.codec = kFormatWAV;
    state().config.askoverwrite = false;
    state().config.jobs = 1;
    form_->addfile(media("a.mp3", {"blocks=2"}));
    form_->addfile(media("b.mp3", {"blocks=2"}));
    form_->addfile(media("empty.mp3", {"blocks=0"}));  // holds no audio: fails
    QSignalSpy finished(form_.get(), &Tmainform::jobFinished);
    form_->convert();
    ASSERT_TRUE(finished.wait(20000));
    const QString summary = form_->progressBar()->format();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^2 converted, 1 failed, 0 skipped in 0:0\\d$"))
                    .match(summary)
                    .hasMatch())
        << summary.toStdString();
    EXPECT_EQ(form_->progressBar()->value(), 100);
    // The next batch starts from a plain percentage again.
    form_->model().setAllChecked(true);
    form_->convert();
    EXPECT_EQ(form_->progressBar()->format().toStdString(), "%p%");
    ASSERT_TRUE(finished.wait(20000));
}

// Blocks of the entry a paused batch is held in: far more than a batch gets through while
// the window looks at it, so it cannot end by itself meanwhile.
constexpr const char* kLongEntry = "blocks=3000";

TEST_F(MainWindow, PauseHoldsTheBatchAndResumeFinishesIt) {
    state().config.codec = kFormatWAV;
    state().config.askoverwrite = false;
    state().config.jobs = 1;
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
        form_->addfile(media(name, {name[0] == 'a' ? kLongEntry : "blocks=2"}));
    QAction* pause = form_->pauseAction();
    ASSERT_NE(pause, nullptr);
    EXPECT_FALSE(pause->isEnabled());  // nothing to pause between batches
    EXPECT_EQ(pause->shortcut(), QKeySequence(Qt::Key_F6));

    QSignalSpy finished(form_.get(), &Tmainform::jobFinished);
    form_->convert();
    ASSERT_TRUE(pause->isEnabled());
    // The job cannot have read a block yet: it waits for the window to show its first
    // status, and the window has not run since.
    pause->trigger();
    EXPECT_TRUE(form_->paused());
    EXPECT_EQ(pause->text(), QStringLiteral("Resume"));
    ASSERT_NE(form_->job(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return form_->job()->pausegate().waiting() == 1; }));
    const auto statuses = [&] {
        std::vector<std::string> out;
        for (const auto& e : form_->list().entries()) out.push_back(form_->list().get(e).status);
        return out;
    };
    const std::vector<std::string> held = statuses();
    const TFileEntry first = form_->list().entries().front();
    const std::optional<int> percent = form_->progressDelegate()->percent(first);
    // However long the window runs now, nothing moves.
    QTest::qWait(400);
    EXPECT_EQ(statuses(), held);
    EXPECT_EQ(held[1], "Ready");
    EXPECT_EQ(held[2], "Ready");
    EXPECT_EQ(form_->progressDelegate()->percent(first), percent);
    EXPECT_TRUE(state().busy);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(form_->progressBar()->format().startsWith(QStringLiteral("Paused")))
        << form_->progressBar()->format().toStdString();

    pause->trigger();
    EXPECT_FALSE(form_->paused());
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_EQ(statuses(), (std::vector<std::string>(3, std::string(kStatusDone))));
    EXPECT_TRUE(form_->progressBar()->format().startsWith(QStringLiteral("3 converted, 0 failed")))
        << form_->progressBar()->format().toStdString();
    EXPECT_FALSE(pause->isEnabled());
    EXPECT_EQ(pause->text(), QStringLiteral("Pause"));
}

TEST_F(MainWindow, StopEndsAPausedBatch) {
    state().config.codec = kFormatWAV;
    state().config.askoverwrite = false;
    state().config.jobs = 2;
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) form_->addfile(media(name, {kLongEntry}));
    QSignalSpy finished(form_.get(), &Tmainform::jobFinished);
    form_->convert();
    // Held inside their entries: both are under way before the pause.
    const auto entries = form_->list().entries();
    ASSERT_TRUE(waitUntil([&] {
        return form_->progressDelegate()->percent(entries[0]).value_or(0) > 0 &&
               form_->progressDelegate()->percent(entries[1]).value_or(0) > 0;
    }));
    form_->pauseresume();
    ASSERT_TRUE(waitUntil([&] { return form_->job()->pausegate().waiting() == 2; }));
    form_->cancel();
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_FALSE(state().busy);
    EXPECT_FALSE(form_->paused());
    int canceled = 0, ready = 0;
    for (const auto& e : form_->list().entries()) {
        const std::string status = form_->list().get(e).status;
        canceled += status == kStatusCanceled;
        ready += status == "Ready";
    }
    // The third entry was never taken; the two held ones end as stopped.
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(canceled, 2);
    EXPECT_NE(form_->progressBar()->format().indexOf(QStringLiteral("2 stopped")), -1)
        << form_->progressBar()->format().toStdString();
}

TEST_F(MainWindow, TheStatusCellOfAConvertingEntryShowsItsOwnPercent) {
    state().config.codec = kFormatWAV;
    state().config.askoverwrite = false;
    state().config.jobs = 1;
    form_->addfile(media("a.mp3", {kLongEntry}));
    form_->addfile(media("b.mp3", {"blocks=2"}));
    form_->resize(800, 400);
    const TFileEntry first = form_->list().entries().front();
    TProgressDelegate* delegate = form_->progressDelegate();
    ASSERT_EQ(form_->view()->itemDelegateForColumn(TFilesModel::kColStatus), delegate);
    QSignalSpy finished(form_.get(), &Tmainform::jobFinished);
    form_->convert();
    ASSERT_TRUE(waitUntil([&] { return delegate->percent(first).value_or(0) > 0; }));
    form_->pauseresume();
    ASSERT_TRUE(waitUntil([&] { return form_->job()->pausegate().waiting() == 1; }));
    QApplication::processEvents();
    const int percent = *delegate->percent(first);
    QTest::qWait(400);
    EXPECT_EQ(delegate->percent(first), percent);  // held between two blocks
    EXPECT_GT(percent, 0);
    EXPECT_LT(percent, 100);
    // The second entry has none: it shows its status text.
    EXPECT_FALSE(delegate->percent(form_->list().entries().back()).has_value());

    // The cell is painted as a bar, not as the plain "Processing..." text.
    const QModelIndex cell = form_->model().index(0, TFilesModel::kColStatus);
    ASSERT_EQ(cell.data().toString().toStdString(), kStatusProcessing);
    const auto paint = [&](QAbstractItemDelegate& painter) {
        QImage image(160, 22, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        QStyleOptionViewItem option;
        option.initFrom(form_->view());
        option.widget = form_->view();
        option.rect = image.rect();
        option.state &= ~QStyle::State_Selected;
        painter.paint(&p, option, cell);
        return image;
    };
    QStyledItemDelegate plain;
    EXPECT_NE(paint(*delegate), paint(plain));

    form_->pauseresume();
    ASSERT_TRUE(finished.wait(60000));
    // Ended entries show their status again.
    EXPECT_FALSE(delegate->percent(first).has_value());
    EXPECT_EQ(paint(*delegate), paint(plain));
}

TEST_F(MainWindow, WithoutABrowserTheManualOpensInAWindowOfItsOwn) {
    // A PATH without xdg-open: the desktop has no way to a browser.
    TempDir bin;
    const std::string path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", bin.path().c_str(), 1);
    const std::string manual =
        std::string(SONOMORPH_OWN_TESTDATA) + "/../../src/app/help/index.html";
    ASSERT_TRUE(std::filesystem::exists(manual)) << manual;
    form_->showhelp(manual);
    form_->showhelp(manual);  // a second F1 brings the same window forward
    setenv("PATH", path.c_str(), 1);
    EXPECT_TRUE(messages_.empty());
    const auto windows = form_->findChildren<QDialog*>(QStringLiteral("helpwindow"));
    ASSERT_EQ(windows.size(), 1);
    EXPECT_TRUE(windows[0]->isVisible());
    auto* browser = windows[0]->findChild<QTextBrowser*>();
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->source(), QUrl::fromLocalFile(QString::fromStdString(manual)));
    const QString text = browser->document()->toPlainText();
    // The manual itself, down to the newer settings.
    for (const char* words : {"Building the conversion list", "namepattern", "safenames",
                              "replaygain", "normalize", "opusbitrate"})
        EXPECT_TRUE(text.contains(QLatin1String(words))) << words;

    // A missing manual is still named.
    form_->showhelp(bin.file("gone.html"));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "Error!: Unable to open help file " + bin.file("gone.html"));
}

TEST_F(MainWindow, ToolsThatAreNotInstalledAreGreyedAndSayWhy) {
    // One companion installed on PATH, the others nowhere.
    TempDir bin;
    const std::string path = getenv("PATH") ? getenv("PATH") : "";
    test::writeFile(bin.file("vlc"), std::string("#!/bin/sh\n"));
    std::filesystem::permissions(bin.file("vlc"), std::filesystem::perms::owner_all);
    setenv("PATH", bin.path().c_str(), 1);
    form_->refreshtools();
    setenv("PATH", path.c_str(), 1);
    const auto& rows = companions();
    ASSERT_EQ(form_->toolActions().size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        QAction* action = form_->toolActions()[i];
        SCOPED_TRACE(rows[i].programFile);
        const bool installed = rows[i].programFile == "vlc";
        EXPECT_EQ(action->isEnabled(), installed);
        EXPECT_EQ(action->toolTip().startsWith(QStringLiteral("Not installed")), !installed)
            << action->toolTip().toStdString();
        if (!installed)
            EXPECT_TRUE(action->toolTip().contains(QString::fromStdString(rows[i].productPage)));
    }
    // A greyed entry cannot lead to the "Component not found" message.
    form_->toolActions().front()->trigger();
    EXPECT_TRUE(messages_.empty());
}

// A tree of real files read by the program's own readers: audio in Artist/Album only, a
// text file and an empty file named .mp3, and a playlist naming a file that is gone.
class MainWindowTree : public MainWindow {
  protected:
    void SetUp() override {
        MainWindow::SetUp();
        for (const char* name : {"music/Artist/Album/one.wav", "music/Artist/Album/two.wav"}) {
            std::filesystem::create_directories(
                std::filesystem::path(files_.file(name)).parent_path());
            const auto r = test::run({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16",
                                      files_.file(name), "synth", "0.2", "sine", "440"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
        test::writeFile(files_.file("music/Artist/Album/notes.mp3"), std::string("not audio\n"));
        test::writeFile(files_.file("music/Artist/Album/empty.mp3"), std::string());
        test::writeFile(files_.file("music/list.m3u"),
                        std::string("Artist/Album/one.wav\nArtist/Album/gone.wav\n"));
        real_ = std::make_unique<Tmainform>();
        real_->hooks().message = form_->hooks().message;
        real_->hooks().selectFolder = [this](const std::string&) {
            return std::optional(files_.file("music"));
        };
        state().config.output = out_.path().string();
    }
    void TearDown() override {
        real_.reset();
        MainWindow::TearDown();
    }

    std::unique_ptr<Tmainform> real_;
};

TEST_F(MainWindowTree, AFolderWithMusicOnlyInSubfoldersAsksAndCanScanThem) {
    std::vector<std::vector<std::string>> asked;
    int answer = 0;
    real_->hooks().scanSubfolders = [&](const std::vector<std::string>& folders) {
        asked.push_back(folders);
        return answer;
    };
    const std::vector<std::string> music{files_.file("music")};

    // Left alone: nothing is added, and the option stays off.
    real_->addFolder1Click();
    ASSERT_EQ(asked, std::vector<std::vector<std::string>>{music});
    EXPECT_EQ(real_->list().size(), 0u);
    EXPECT_TRUE(messages_.empty());

    // "Scan subfolders": this time only.
    answer = 1;
    real_->addFolder1Click();
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(real_->list().size(), 2u);
    EXPECT_FALSE(state().config.recurse);

    // "Always" turns the option on, in the settings dialog too; then nobody is asked.
    real_->clear();
    answer = 2;
    real_->addFolder1Click();
    EXPECT_EQ(real_->list().size(), 2u);
    EXPECT_TRUE(state().config.recurse);
    auto* box = real_->settingsform()->findChild<QCheckBox*>(QStringLiteral("recurse"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(box->text().toStdString(), "Scan subfolders");
    real_->clear();
    real_->addFolder1Click();
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(real_->list().size(), 2u);

    // A folder with audio of its own is not asked about.
    real_->clear();
    state().config.recurse = false;
    real_->hooks().selectFolder = [this](const std::string&) {
        return std::optional(files_.file("music/Artist/Album"));
    };
    real_->addFolder1Click();
    EXPECT_EQ(asked.size(), 3u);
}

TEST_F(MainWindowTree, SourcesThatCannotBeAddedAreListedWithTheirReasons) {
    state().config.recurse = true;
    real_->addFolder1Click();
    EXPECT_EQ(real_->list().size(), 2u);
    ASSERT_EQ(messages_.size(), 1u);
    const std::string& report = messages_[0];
    EXPECT_EQ(report.rfind("Invalid files: 2 files could not be added:", 0), 0u) << report;
    EXPECT_NE(report.find(files_.file("music/Artist/Album/notes.mp3") + "\n    "),
              std::string::npos)
        << report;
    EXPECT_NE(report.find(files_.file("music/Artist/Album/empty.mp3") + "\n    "),
              std::string::npos)
        << report;

    // A playlist's missing entry and a dropped file nothing reads, once each.
    real_->clear();
    messages_.clear();
    real_->hooks().openFiles = [this] {
        return QStringList{QString::fromStdString(files_.file("music/list.m3u"))};
    };
    real_->addFiles();
    real_->wmDropFiles({QString::fromStdString(files_.file("music/list.m3u") + ".txt")});
    EXPECT_EQ(real_->list().size(), 1u);
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_NE(messages_[0].find("1 file could not be added:\n\nArtist/Album/gone.wav\n    listed "
                                "in list.m3u but not found"),
              std::string::npos)
        << messages_[0];
    EXPECT_NE(messages_[1].find("list.m3u.txt\n    no such file"), std::string::npos)
        << messages_[1];
}

}  // namespace
}  // namespace sonomorph

int main(int argc, char** argv) { return sonomorph::test::runGuiTests(argc, argv); }
