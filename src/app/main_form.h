#pragma once
// The main window: the conversion list, its commands, the output options and the job.

#include <QMainWindow>
#include <QTreeView>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/files_model.h"
#include "engine/conversion_job.h"
#include "engine/frontend.h"
#include "engine/intake.h"
#include "formats/reader_table.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace sonomorph {

class TGuiFrontEnd;
class TPropertiesDialog;
class Tsettingsform;
class TScanDialog;
class TUpdateCheck;
class TDownloader;
class TLauncherProgress;
class TProgressDelegate;

/// The list view: reordering drags carry the focused entry; files dropped from a file
/// manager are handed to the window.
class TFilesView : public QTreeView {
    Q_OBJECT
  public:
    explicit TFilesView(QWidget* parent = nullptr);

  signals:
    void filesDropped(const QStringList& paths);

  protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

class Tmainform : public QMainWindow {
    Q_OBJECT
  public:
    /// Window texts of the format box, in output format index order.
    static const std::array<const char*, kFormatCount> kFormatNames;

    explicit Tmainform(QWidget* parent = nullptr);
    ~Tmainform() override;

    // Intake
    int addfile(const std::string& f);
    void processfolder();
    void processcommandline(const QStringList& args);
    /// Files and folders dropped on the window, in drop order.
    void wmDropFiles(const QStringList& paths);
    void addFiles();
    void addFolder1Click();

    // List commands
    void deleteSelected();
    void clear();
    void fileProperties1Click();
    void validatecheckbox();
    void checkBoxAllClick();
    void vstHeaderClick(int column);

    // Job
    void convert();
    void cancel();
    /// Pauses the running batch, or resumes the paused one.
    void pauseresume();
    bool paused() const { return pausedAt_.has_value(); }
    void wmUpdateProgress(int filePercent, int jobPercent);
    void onThread();

    // Output options
    void formatboxChange(int index);
    void selectpathClick();
    void openfolderClick();
    void button3Click();
    void keepfoldersClick();
    void samefolderClick();
    /// The manual: in the desktop's browser, else in a window of the program.
    void contents1Click();
    /// Shows the manual `file` as contents1Click does.
    void showhelp(const std::string& file);
    /// Greys the Tools entries whose program is not installed; run as the menu opens.
    void refreshtools();
    void checkupdates1Click();

    // Called by the front end on the main thread
    void showmessage(const std::string& title, const std::string& text, MessageIcon icon);
    /// The answers to "This file already exists": the "to all" ones hold for the rest
    /// of the batch.
    enum class OverwriteAnswer { Yes, No, YesToAll, NoToAll };
    OverwriteAnswer askoverwrite(const std::string& path);
    /// Before a job: when two checked entries would be written to one output, asks
    /// whether to convert anyway. True when there is none or the user says Yes.
    bool confirmcollisions();
    std::optional<std::string> savedialog(const std::string& filter, const std::string& defaultExt,
                                          const std::string& folder);
    void entrychanged(const TFileEntry& entry);
    /// A running entry's own percent: its status cell shows it as a bar.
    void entryprogress(const TFileEntry& entry, int percent);

    /// Dialog hooks: tests answer them instead of a person.
    struct Hooks {
        std::function<void(const std::string& title, const std::string& text, MessageIcon)> message;
        std::function<QStringList()> openFiles;
        std::function<std::optional<std::string>(const std::string& start)> selectFolder;
        std::function<bool(const std::string& path)> overwrite;
        /// Folders whose audio files sit only in subfolders: 0 leaves them, 1 scans
        /// their subfolders, 2 also turns "Scan subfolders" on for good.
        std::function<int(const std::vector<std::string>& folders)> scanSubfolders;
        /// Takes the place of `overwrite` when set, with the "to all" answers.
        std::function<OverwriteAnswer(const std::string& path)> overwriteAnswer;
        /// The output folder `path` is missing: true creates it.
        std::function<bool(const std::string& path)> createFolder;
    };
    Hooks& hooks() { return hooks_; }

    TFilesModel& model() { return *model_; }
    TFileList& list() { return list_; }
    TDecManager& manager() { return manager_; }
    TFilesView* view() const { return view_; }
    QComboBox* formatbox() const { return formatbox_; }
    QCheckBox* keepfolders() const { return keepfolders_; }
    QCheckBox* samefolder() const { return samefolder_; }
    QCheckBox* checkBoxAll() const { return checkBoxAll_; }
    QLineEdit* pathEdit() const { return path_; }
    QPushButton* browseButton() const { return browse_; }
    QPushButton* openFolderButton() const { return openFolder_; }
    QProgressBar* progressBar() const { return progress_; }
    QAction* pauseAction() const { return pause_; }
    const std::vector<QAction*>& toolActions() const { return toolActions_; }
    TProgressDelegate* progressDelegate() const { return progressDelegate_; }
    /// The running batch; null between batches.
    TConversionJob* job() const { return job_.get(); }
    TScanDialog* scanDialog() const { return scanDialog_; }
    Tsettingsform* settingsform() const { return settingsform_; }
    TPropertiesDialog* propertiesDialog() const { return propertiesDialog_; }
    TLauncherProgress* launcherProgress() const { return launcherProgress_; }
    TUpdateCheck* updateChecker() const { return updateCheck_; }
    TDownloader* downloader() const { return downloader_; }
    TFrontEnd& frontend();
    bool automate() const { return automate_; }
    /// The exit code the program ends with, when unattended mode decided one.
    std::optional<int> exitCode() const { return exitCode_; }
    std::vector<std::string>& folders() { return folders_; }

    /// Version text shown in the caption and on the settings dialog's about page.
    static QString versionText();
    /// The program's file version alone ("0.1.0").
    static QString fileVersion();

  signals:
    void propertiesRequested(const QString& filename);
    /// Show the settings dialog at page `page` (0 = general, 1 + format index = encoder).
    void settingsRequested(int page);
    /// The job's progress (file and job percent); 0, 0 when it ends.
    void jobProgress(int filePercent, int jobPercent);
    void jobFinished();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void buildActions();
    void buildCentral();
    void applyConfig();
    /// Start-up step: the Windows Media codec and format lists of the settings dialog.
    void configwma();
    void placeCheckBoxAll();
    /// Seconds the running batch has worked, its paused time left out.
    double activeseconds() const;
    void onterminate();
    void automateNext();
    void finish(int code);
    std::vector<TFileEntry> selectedEntries() const;
    /// The folder picker ("Select Directory") starting at `start`; none on Cancel.
    std::optional<std::string> pickfolder(std::string start);
    /// Scans folders_ on the scan thread while the scan dialog shows.
    void runscan(bool recurse);
    /// Asks whether to scan the subfolders of `folders` (see Hooks::scanSubfolders).
    int askscansubfolders(const std::vector<std::string>& folders);
    /// Says which sources the last additions could not take, and why.
    void reportrefused();
    /// Before a job: takes the typed output folder and offers to create a missing one.
    /// Unattended, a folder that is not there means writing beside each source. False
    /// when the job must not start.
    bool prepareoutput();
    /// Where a file or folder dialog opens: `last` when it is a folder, else the music
    /// folder, else the home folder.
    static std::string startfolder(const std::string& last);

    TDecManager manager_;
    TFileList list_;
    std::unique_ptr<TIntake> intake_;
    std::unique_ptr<TGuiFrontEnd> frontend_;
    TFilesModel* model_ = nullptr;
    TFilesView* view_ = nullptr;
    QCheckBox* checkBoxAll_ = nullptr;
    QComboBox* formatbox_ = nullptr;
    QLineEdit* path_ = nullptr;
    QPushButton* browse_ = nullptr;
    QPushButton* openFolder_ = nullptr;
    QCheckBox* keepfolders_ = nullptr;
    QCheckBox* samefolder_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QAction* pause_ = nullptr;
    std::vector<QAction*> toolActions_;  // in companions() order
    TProgressDelegate* progressDelegate_ = nullptr;
    TScanDialog* scanDialog_ = nullptr;
    Tsettingsform* settingsform_ = nullptr;
    TPropertiesDialog* propertiesDialog_ = nullptr;
    TLauncherProgress* launcherProgress_ = nullptr;
    TUpdateCheck* updateCheck_ = nullptr;
    TDownloader* downloader_ = nullptr;

    std::unique_ptr<TConversionJob> job_;
    std::unique_ptr<CThread> scan_;
    std::vector<std::string> folders_;
    bool automate_ = false;
    std::optional<int> exitCode_;
    bool refusedAny_ = false;                      // some source of this run could not be added
    bool besideForRun_ = false;                    // unattended without an output folder: not saved
    std::optional<OverwriteAnswer> overwriteAll_;  // "Yes to all" or "No to all" this batch
    std::chrono::steady_clock::time_point batchStart_;
    std::chrono::steady_clock::duration pausedFor_{};  // this batch's paused time so far
    std::optional<std::chrono::steady_clock::time_point> pausedAt_;  // while paused
    std::vector<TFileEntry> batchEntries_;  // the entries the running batch converts
    bool keepfolderCleared_ = false;
    int sortcolumn_ = -1;
    std::array<bool, TFilesModel::kColumnCount> sortorder_{};
    Hooks hooks_;
};

}  // namespace sonomorph
