/*
 * Builds and runs the main window. The menu bar, toolbar and list context menu all trigger one set
 * of actions. The list view over TFilesModel accepts file drops from outside and moves rows within
 * itself. Intake adds files, scans queued folders on a CThread behind the modal scan dialog, and
 * reports refused files. convert starts an engine job, and onThread, posted when the job ends,
 * counts the batch's statuses. The window also answers the front end's messages, overwrite
 * questions and save dialogs on the main thread: first through hooks_, then unattended under
 * /AUTOMATE, then with a dialog. Shared settings live in state().config and are saved on close.
 */
#include "app/main_form.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>
#include <filesystem>

#include "app/gui_frontend.h"
#include "app/installer.h"
#include "app/launcher_progress.h"
#include "app/progress_delegate.h"
#include "app/properties_dialog.h"
#include "app/scan_dialog.h"
#include "app/settings.h"
#include "app/shell_services.h"
#include "app/update_check.h"
#include "engine/batch_clock.h"
#include "engine/output.h"
#include "formats/output_table.h"
#include "platform/components.h"
#include "platform/config.h"
#include "platform/state.h"

// The icons live in this static library; a library's resources are registered by hand.
static void initResources() { Q_INIT_RESOURCE(resources); }

namespace sonomorph {

namespace {

// Uses the desktop theme's icon when the theme has one, and otherwise the bundled SVG named by
// fallback from the resources.
QIcon themed(const char* themeName, const char* fallback) {
    return QIcon::fromTheme(QString::fromLatin1(themeName),
                            QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(fallback))));
}

// A null mime object, or one without URLs, gives an empty list. URLs that are not local files are
// left out without any message.
QStringList localPaths(const QMimeData* mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    return paths;
}

// Returns the folder part of a path. A bare file name gives an empty string.
std::string folderOfFile(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

}  // namespace

// The order of these names is the order of formatbox_'s items. The selected index is stored as
// config.codec and restored into the box in applyConfig.
const std::array<const char*, kFormatCount> Tmainform::kFormatNames{
    "MP3 - Lame MP3 Encoder",
    "WMA - Microsoft Windows Media 9 Encoder",
    "OGG - Ogg Vorbis Encoder",
    "WAV - Microsoft WAV PCM Encoder",
    "AMR - Adaptive Multi-Rate Codec",
    "FLAC - Free Lossless Audio Codec",
    "APE - Monkey's Audio Encoder",
    "M4A - MPEG4 AAC Audio",
    "OPUS - Opus Interactive Audio Codec",
};

// ---------------------------------------------------------------------------------------
TFilesView::TFilesView(QWidget* parent) : QTreeView(parent) {}

void TFilesView::startDrag(Qt::DropActions supportedActions) {
    // The current row's entry is handed to the model before Qt's drag loop starts, so dropMimeData
    // knows which entry to move. It is cleared after QTreeView::startDrag returns, whether the
    // drag was dropped or cancelled.
    if (auto* files = qobject_cast<TFilesModel*>(model()))
        files->setDragEntry(files->entryAt(currentIndex().row()));
    QTreeView::startDrag(supportedActions);
    if (auto* files = qobject_cast<TFilesModel*>(model())) files->setDragEntry(nullptr);
}

void TFilesView::dragEnterEvent(QDragEnterEvent* event) {
    // Drags from outside this view that carry URLs are accepted as file drops. Drags that start in
    // this view go to Qt's own handling, which moves rows.
    if (event->source() != this && event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
        return;
    }
    QTreeView::dragEnterEvent(event);
}

// This uses the same test as dragEnterEvent. Without it, Qt's move handling could reject a drop of
// outside files over a row.
void TFilesView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->source() != this && event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
        return;
    }
    QTreeView::dragMoveEvent(event);
}

void TFilesView::dropEvent(QDropEvent* event) {
    // Outside files become filesDropped, which Tmainform::wmDropFiles takes in; the model's
    // dropMimeData never sees them.
    if (event->source() != this && event->mimeData()->hasUrls()) {
        emit filesDropped(localPaths(event->mimeData()));
        event->acceptProposedAction();
        return;
    }
    QTreeView::dropEvent(event);
}

// ---------------------------------------------------------------------------------------
Tmainform::Tmainform(QWidget* parent) : QMainWindow(parent) {
    // The resources are registered before the first icon is loaded from them, including the window
    // icon below and the icons set in buildActions.
    initResources();
    launcherProgress_ = new TLauncherProgress(this, QDBusConnection::sessionBus(), this);
    auto& st = state();
    // The front end is created before intake and scans, which are given *frontend_.
    frontend_ = std::make_unique<TGuiFrontEnd>(*this);
    automate_ = false;

    manager_.registerReaders();
    intake_ = std::make_unique<TIntake>(list_, manager_);
    // The setting is read each time the callback is called, so a changed split-cue option applies
    // to the next file added.
    intake_->setsplitcue([] { return state().config.splitcue; });

    st.busy = false;
    st.stopped = false;
    setAcceptDrops(true);
    setWindowTitle(versionText());
    setWindowIcon(QIcon(QStringLiteral(":/icons/sonomorph.svg")));

    // The settings are loaded into a local record, copied into the shared state, and the CD drive
    // setting is passed to the manager.
    TConfig loaded;
    loadconfig(loaded);
    st.config = loaded;
    manager_.setCDDrive(loaded.cddrive);

    // The order matters. buildActions creates view_, buildCentral sets its model and places it,
    // and applyConfig needs the view, the controls and the model.
    buildActions();
    buildCentral();
    applyConfig();
    updateCheck_ = new TUpdateCheck(this);
    updateCheck_->urlCurrVerFile = QString::fromStdString(st.config.updateurl);
    updateCheck_->siteName = QString::fromStdString(st.config.sitename);
    updateCheck_->failureDlg = true;
    updateCheck_->downloadDlg = true;
    downloader_ = new TDownloader(this);
    // The handler runs the download modally on the main thread through the TDownloader created
    // just above, and clears it again in the destructor.
    setInstallHandler([this](const std::string& address, const ComponentInfo& component) {
        // The key and store in force when the download starts.
        downloader_->setKey(state().config.publickey);
        downloader_->install(address, component);
    });
    scanDialog_ = new TScanDialog(this);
    // Cancelling the scan dialog raises both stop flags. runscan clears scancancelled again at its
    // next start.
    connect(scanDialog_, &TScanDialog::cancelled, this, [] {
        state().stopped = true;
        state().scancancelled = true;
    });
    propertiesDialog_ = new TPropertiesDialog(manager_, this);

    // The receiver is settingsform_, which applyConfig created above, so the pointer is already
    // set when this connection is made.
    connect(this, &Tmainform::settingsRequested, settingsform_, [this](int page) {
        // The naming example is shown on the list's first entry, read as a conversion would.
        std::string first;
        TagFrame tags;
        // With an empty list, the example is shown with an empty name and empty tags. Otherwise it
        // uses the first entry in list order, whether it is checked or not.
        if (!list_.entries().empty()) {
            const TFilesItem item = list_.get(list_.entries().front());
            first = namingsource(item);
            tags = sourcetags(manager_, item.filename, item.cuesheet, item.cuetrack);
        }
        settingsform_->setnameexample(first, tags);
        settingsform_->showpage(page);
    });
    connect(this, &Tmainform::propertiesRequested, this, [this](const QString& filename) {
        propertiesDialog_->setfilename(filename.toStdString());
        propertiesDialog_->show();
        propertiesDialog_->raise();
        propertiesDialog_->activateWindow();
    });
    // Only the job percent drives the launcher entry. The per-file percent is ignored.
    connect(this, &Tmainform::jobProgress, this, [this](int, int jobPercent) {
        // The job's own 0 and its 100 both end the display.
        if (jobPercent > 0 && jobPercent < 100) {
            launcherProgress_->setShown(true);
            launcherProgress_->setPosition(jobPercent);
        } else {
            launcherProgress_->setShown(false);
        }
    });
    // This hides the launcher progress even when the last jobProgress fell inside the 1 to 99
    // range.
    connect(this, &Tmainform::jobFinished, this, [this] { launcherProgress_->setShown(false); });
}

Tmainform::~Tmainform() {
    // A window destroyed while shown hides its children afterwards: the header must no
    // longer call into this half-destroyed window then.
    if (view_) view_->header()->disconnect(this);
    // The handler calls downloader_, a child of this window, so it is removed before the children
    // are destroyed.
    setInstallHandler(nullptr);
    // The stop flags are raised before the job and scan objects are destroyed below, so any work
    // they still run sees the stop.
    state().stopped = true;
    state().scancancelled = true;
    // A paused batch's lanes wait at the gate until told to look at the stop flag.
    if (job_) job_->pausegate().wake();
    job_.reset();
    scan_.reset();
}

// The caption is "Sonomorph" followed by the build's SONOMORPH_VERSION. main also uses it as the
// application display name.
QString Tmainform::versionText() { return QStringLiteral("Sonomorph %1").arg(fileVersion()); }

QString Tmainform::fileVersion() { return QStringLiteral(SONOMORPH_VERSION); }

TFrontEnd& Tmainform::frontend() { return *frontend_; }

void Tmainform::buildActions() {
    // Each action is owned by the window, so its shortcut works anywhere in the window. The slot
    // may be a member function pointer or a lambda.
    auto add = [this](QMenu* menu, const QString& text, const QKeySequence& key, auto slot) {
        auto* action = new QAction(text, this);
        if (!key.isEmpty()) action->setShortcut(key);
        connect(action, &QAction::triggered, this, slot);
        if (menu) menu->addAction(action);
        return action;
    };

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    auto* addFiles = add(file, QStringLiteral("Add Files..."),
                         QKeySequence(QStringLiteral("Ctrl+A")), &Tmainform::addFiles);
    auto* addFolder = add(file, QStringLiteral("Add Folder"),
                          QKeySequence(QStringLiteral("Ctrl+F")), &Tmainform::addFolder1Click);
    auto* del = add(file, QStringLiteral("Delete Selected"), QKeySequence(Qt::Key_Delete),
                    &Tmainform::deleteSelected);
    auto* clear = add(file, QStringLiteral("Clear All"), QKeySequence(), &Tmainform::clear);
    auto* props = add(file, QStringLiteral("File Properties"),
                      QKeySequence(QStringLiteral("Ctrl+P")), &Tmainform::fileProperties1Click);
    file->addSeparator();
    // Exit calls close, which passes through closeEvent and is refused while a job or scan is
    // busy.
    add(file, QStringLiteral("Exit"), QKeySequence(QStringLiteral("Alt+F4")), &QWidget::close);

    QMenu* actionMenu = menuBar()->addMenu(QStringLiteral("&Action"));
    auto* convert =
        add(actionMenu, QStringLiteral("Convert"), QKeySequence(Qt::Key_F5), &Tmainform::convert);
    // The Pause action is added to the toolbar itself, not copied, so its Pause or Resume text and
    // its enabled state show there as well. It stays disabled until convert starts a job.
    pause_ =
        add(actionMenu, QStringLiteral("Pause"), QKeySequence(Qt::Key_F6), &Tmainform::pauseresume);
    pause_->setEnabled(false);
    auto* stop =
        add(actionMenu, QStringLiteral("Stop"), QKeySequence(Qt::Key_F8), &Tmainform::cancel);
    auto* settings =
        add(actionMenu, QStringLiteral("Settings"), QKeySequence(QStringLiteral("Ctrl+S")),
            [this] { emit settingsRequested(0); });

    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    // A greyed entry says what is missing; menus hide tooltips unless told.
    tools->setToolTipsVisible(true);
    // toolActions_[i] matches companions()[i]. refreshtools relies on that order to enable each
    // entry.
    for (const auto& companion : companions()) {
        auto* action = tools->addAction(companion.caption);
        connect(action, &QAction::triggered, this,
                [this, &companion] { launchcompanion(companion, {}, desktopLaunchHooks(this)); });
        toolActions_.push_back(action);
    }
    // A program installed while the window is open shows up the next time.
    connect(tools, &QMenu::aboutToShow, this, &Tmainform::refreshtools);
    // Sets the initial enabled states and tooltips before the menu is first opened.
    refreshtools();

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    auto* contents =
        add(help, QStringLiteral("Contents"), QKeySequence(Qt::Key_F1), &Tmainform::contents1Click);
    add(help, QStringLiteral("Check updates..."), QKeySequence(), &Tmainform::checkupdates1Click)
        ->setObjectName(QStringLiteral("Checkupdates1"));

    addFiles->setIcon(themed("document-open", "add-file"));
    addFolder->setIcon(themed("folder-open", "add-folder"));
    del->setIcon(themed("edit-delete", "delete"));
    clear->setIcon(themed("edit-clear", "clear"));
    props->setIcon(themed("document-properties", "properties"));
    convert->setIcon(themed("media-playback-start", "convert"));
    stop->setIcon(themed("media-playback-stop", "stop"));
    pause_->setIcon(themed("media-playback-pause", "pause"));
    settings->setIcon(themed("preferences-system", "settings"));
    contents->setIcon(themed("help-contents", "help"));

    QToolBar* bar = addToolBar(QStringLiteral("Commands"));
    bar->setObjectName(QStringLiteral("commands"));
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // Toolbar buttons are separate actions with shorter captions that trigger the menu action, so
    // the same slot runs either way. They carry no shortcut of their own.
    auto button = [bar](QAction* action, const QString& text) {
        auto* b = new QAction(action->icon(), text, bar);
        QObject::connect(b, &QAction::triggered, action, &QAction::trigger);
        bar->addAction(b);
    };
    button(addFiles, QStringLiteral("Add file"));
    button(addFolder, QStringLiteral("Add folder"));
    button(del, QStringLiteral("Delete"));
    button(clear, QStringLiteral("Clear"));
    bar->addSeparator();
    button(convert, QStringLiteral("Convert"));
    bar->addAction(pause_);
    button(stop, QStringLiteral("Stop"));
    bar->addSeparator();
    button(settings, QStringLiteral("Settings"));
    button(contents, QStringLiteral("Help"));

    // The list's context menu, with its own captions. The menu bar's actions own the keys
    // (window-wide); registering them here too would make every key ambiguous, so the
    // key is only shown, after a tab as menus show it.
    view_ = new TFilesView(this);
    view_->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto context = [this](QAction* action, const QString& text) {
        const QString key = action->shortcut().toString(QKeySequence::NativeText);
        // When the action has a shortcut, the caption is the text, a tab and the key in the
        // platform's own notation. Convert, for example, shows F5 after a tab.
        auto* a = new QAction(action->icon(), key.isEmpty() ? text : text + u'\t' + key, view_);
        connect(a, &QAction::triggered, action, &QAction::trigger);
        view_->addAction(a);
    };
    context(addFiles, QStringLiteral("Add File..."));
    context(del, QStringLiteral("Delete File..."));
    context(clear, QStringLiteral("Clear All"));
    context(props, QStringLiteral("File Properties"));
    context(convert, QStringLiteral("Convert"));
    context(contents, QStringLiteral("Help"));
}

void Tmainform::buildCentral() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    // The model holds list_ by reference. Both belong to this window and are destroyed with it.
    model_ = new TFilesModel(list_, this);
    view_->setModel(model_);
    progressDelegate_ = new TProgressDelegate(view_);
    // The delegate draws the Status column. entryprogress feeds it percentages, and pauseresume
    // tells it when the batch is paused.
    view_->setItemDelegateForColumn(TFilesModel::kColStatus, progressDelegate_);
    view_->setRootIsDecorated(false);
    view_->setItemsExpandable(false);
    view_->setUniformRowHeights(true);
    view_->setAlternatingRowColors(true);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Dragging inside the view moves rows through the model's MIME handling. Drops from outside
    // are taken by TFilesView before this mode applies.
    view_->setDragEnabled(true);
    view_->setAcceptDrops(true);
    view_->setDropIndicatorShown(true);
    view_->setDragDropMode(QAbstractItemView::DragDrop);
    view_->setDefaultDropAction(Qt::MoveAction);
    view_->setStyleSheet(QStringLiteral("QTreeView::item { min-height: 20px; }"));
    view_->header()->setSectionsMovable(true);
    // A column may still be dragged down to nothing.
    view_->header()->setMinimumSectionSize(0);
    view_->header()->setSectionsClickable(true);
    // The header keeps no sort state. vstHeaderClick sorts once per click, and sortorder_ holds
    // the next direction for each column.
    view_->header()->setSortIndicatorShown(false);
    connect(view_->header(), &QHeaderView::sectionClicked, this, &Tmainform::vstHeaderClick);
    connect(view_, &QTreeView::doubleClicked, this, [this] { fileProperties1Click(); });
    connect(view_, &TFilesView::filesDropped, this, &Tmainform::wmDropFiles);
    connect(model_, &TFilesModel::checksChanged, this, &Tmainform::validatecheckbox);
    layout->addWidget(view_, 1);

    // The check-all box sits on the header's viewport over the File column. It is moved whenever
    // the header's geometry changes or a section is dragged.
    checkBoxAll_ = new QCheckBox(view_->header()->viewport());
    checkBoxAll_->setToolTip(QStringLiteral("Check/Uncheck All Tracks"));
    connect(checkBoxAll_, &QCheckBox::clicked, this, &Tmainform::checkBoxAllClick);
    connect(view_->header(), &QHeaderView::geometriesChanged, this, &Tmainform::placeCheckBoxAll);
    connect(view_->header(), &QHeaderView::sectionMoved, this, &Tmainform::placeCheckBoxAll);

    progress_ = new QProgressBar(central);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    layout->addWidget(progress_);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Output Format:"), central), 0, 0);
    formatbox_ = new QComboBox(central);
    // The combo box items follow kFormatNames, so item index and codec number agree.
    for (const char* name : kFormatNames) formatbox_->addItem(QString::fromLatin1(name));
    grid->addWidget(formatbox_, 0, 1);
    auto* encoderOptions = new QPushButton(QStringLiteral("Encoder options"), central);
    grid->addWidget(encoderOptions, 0, 2, 1, 2);

    grid->addWidget(new QLabel(QStringLiteral("Output Folder:"), central), 1, 0);
    path_ = new QLineEdit(central);
    path_->setClearButtonEnabled(true);
    // Typed or pasted folders count at once; convert() checks them.
    connect(path_, &QLineEdit::textEdited, this,
            [](const QString& text) { state().config.output = text.trimmed().toStdString(); });
    grid->addWidget(path_, 1, 1);
    browse_ = new QPushButton(QStringLiteral("Browse"), central);
    grid->addWidget(browse_, 1, 2);
    openFolder_ = new QPushButton(QStringLiteral("Open Folder"), central);
    grid->addWidget(openFolder_, 1, 3);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    keepfolders_ = new QCheckBox(QStringLiteral("Keep the original directory structure"), central);
    samefolder_ =
        new QCheckBox(QStringLiteral("Convert files to the same folder as original file"), central);
    layout->addWidget(keepfolders_);
    layout->addWidget(samefolder_);

    // This is connected before applyConfig restores the codec, which is why that restore blocks
    // signals.
    connect(formatbox_, &QComboBox::currentIndexChanged, this, &Tmainform::formatboxChange);
    connect(encoderOptions, &QPushButton::clicked, this, &Tmainform::button3Click);
    connect(browse_, &QPushButton::clicked, this, &Tmainform::selectpathClick);
    connect(openFolder_, &QPushButton::clicked, this, &Tmainform::openfolderClick);
    connect(keepfolders_, &QCheckBox::clicked, this, &Tmainform::keepfoldersClick);
    connect(samefolder_, &QCheckBox::clicked, this, &Tmainform::samefolderClick);

    setCentralWidget(central);
    setMinimumSize(420, 290);
}

void Tmainform::applyConfig() {
    auto& config = state().config;
    // The default size is 597 wide and 400 plus the menu bar's height. A stored -1 keeps the
    // default for that side: a stored width of 800 with height -1 gives 800 by 400 plus the menu
    // bar.
    resize(597, 400 + menuBar()->sizeHint().height());
    if (config.width != -1 || config.height != -1) {
        resize(config.width != -1 ? config.width : width(),
               config.height != -1 ? config.height : height());
    }
    // The window is centred on the primary screen's available area, after the size has been set.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    // A stored width of 0 (the Duration column's default) means "fit the contents".
    for (int c = 0; c < TFilesModel::kColumnCount; ++c)
        view_->setColumnWidth(
            c, config.col[c] > 0 ? config.col[c] : view_->header()->sectionSizeHint(c));
    path_->setText(QString::fromStdString(config.output));
    {
        // Signals are blocked so that restoring the codec does not run formatboxChange.
        const QSignalBlocker block(formatbox_);
        formatbox_->setCurrentIndex(config.codec);
    }
    // The settings dialog reads the record here; the folder options below may then
    // uncheck its open-folder box.
    settingsform_ = new Tsettingsform(config, fileVersion(), this);
    // configwma fills settingsform_, so it has to run after the dialog is created.
    configwma();
    keepfolders_->setChecked(config.keepfolder);
    // setChecked does not emit clicked, so the click handlers are called by hand. They copy the
    // boxes into config and enable or disable the controls that depend on them. Keep is applied
    // first, so a stored Same folder then wins and clears Keep.
    keepfoldersClick();
    samefolder_->setChecked(config.samefolder);
    samefolderClick();
    // Brings the check-all box into line with the list's check boxes.
    validatecheckbox();
}

// The Windows Media codecs and the formats of the chosen one, into the settings dialog.
void Tmainform::configwma() {
    const CodecFormatLists& wma = *outputFormatTable()[kFormatWMA].codecFormats;
    // Without the runtime, both lists in the dialog are emptied and the user is told once, when
    // the window is built.
    if (!wma.available()) {
        settingsform_->fillwma({}, {});
        showmessage("Information", "Windows Media Format Runtime not installed!",
                    MessageIcon::Information);
        return;
    }
    try {
        QStringList codecs;
        for (const auto& name : wma.codecs(state().config)) codecs << QString::fromStdString(name);
        // The formats are fetched per codec when the dialog asks for them. The lambda holds a
        // reference to the format table's entry.
        settingsform_->fillwma(codecs, [&wma](int codec) {
            QStringList formats;
            for (const auto& description : wma.formats(codec))
                formats << QString::fromStdString(description);
            return formats;
        });
    } catch (const WriterError&) {
        showmessage("Error!", "WMA Codecs Enumeration Error", MessageIcon::Error);
    }
}

void Tmainform::placeCheckBoxAll() {
    const QSize hint = checkBoxAll_->sizeHint();
    // The box is placed 4 pixels inside the File column's left edge, wherever that column has been
    // dragged to, and centred vertically in the header. raise keeps it above the header's
    // painting.
    const int x = view_->header()->sectionViewportPosition(TFilesModel::kColFile) + 4;
    checkBoxAll_->setGeometry(x, (view_->header()->height() - hint.height()) / 2, hint.width(),
                              hint.height());
    checkBoxAll_->raise();
}

void Tmainform::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The header can change size with the window, so the box is placed again after each resize.
    placeCheckBoxAll();
}

// ---------------------------------------------------------------------------------------
// Intake

int Tmainform::addfile(const std::string& f) {
    // Intake adds the file to list_ directly. sync then makes the model announce the new rows. The
    // return value is intake's count.
    const int added = intake_->addfile(f);
    model_->sync();
    return added;
}

void Tmainform::addFiles() {
    auto& config = state().config;
    QStringList names;
    if (hooks_.openFiles) {
        names = hooks_.openFiles();
    } else {
        QFileDialog dialog(this, QStringLiteral("Add Files"),
                           QString::fromStdString(startfolder(config.recent)));
        dialog.setFileMode(QFileDialog::ExistingFiles);
        // Our filter text is "Description|patterns|..."; Qt wants "Description (patterns)".
        const QStringList parts =
            QString::fromStdString(manager_.buildFilter()).split(QLatin1Char('|'));
        QStringList filters;
        // The filter parts are read in pairs. "Audio|*.mp3;*.ogg|All|*.*" gives "Audio (*.mp3
        // *.ogg)" and "All (*.*)". A last part without a partner is ignored.
        for (int i = 0; i + 1 < parts.size(); i += 2) {
            QString patterns = parts[i + 1];
            patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
            filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns.trimmed());
        }
        dialog.setNameFilters(filters);
        if (dialog.exec() != QDialog::Accepted) return;
        names = dialog.selectedFiles();
    }
    // Cancelling, or a hook that returns no names, changes nothing, not even the recent folder.
    if (names.isEmpty()) return;
    // The first chosen file's folder becomes the start folder for the next dialog.
    config.recent = folderOfFile(names.first().toStdString());
    for (const QString& name : names) {
        const std::string path = name.toStdString();
        intake_->addfile(path);
        std::error_code ec;
        // A chosen name that is a directory is also queued for the folder scan in processfolder.
        if (std::filesystem::is_directory(path, ec)) folders_.push_back(path);
    }
    model_->sync();
    processfolder();
}

// Tries the last folder first, then the user's Music folder, then the home folder. A path that is
// empty or not a folder moves on to the next choice.
std::string Tmainform::startfolder(const std::string& last) {
    std::error_code ec;
    if (!last.empty() && std::filesystem::is_directory(last, ec)) return last;
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (!music.isEmpty() && QFileInfo(music).isDir()) return music.toStdString();
    return QDir::homePath().toStdString();
}

std::optional<std::string> Tmainform::pickfolder(std::string start) {
    start = startfolder(start);
    // The selectFolder hook takes the place of the dialog and gets the start folder already
    // resolved.
    if (hooks_.selectFolder) return hooks_.selectFolder(start);
    // A cancelled dialog gives nullopt. On success, the folder returned is start as selectfolder
    // left it.
    if (!selectfolder(this, QStringLiteral("Select Directory"), start)) return std::nullopt;
    return start;
}

void Tmainform::addFolder1Click() {
    auto& config = state().config;
    const auto folder = pickfolder(config.recent);
    if (!folder) return;
    config.recent = *folder;
    folders_.push_back(*folder);
    processfolder();
}

void Tmainform::wmDropFiles(const QStringList& paths) {
    for (const QString& p : paths) {
        const std::string item = p.toStdString();
        // A negative result means the item was not taken. It is recorded with its reason and
        // reported later by reportrefused.
        if (intake_->additem(item, folders_, false) < 0)
            intake_->refuse(item, refusalreason(item, {}));
    }
    model_->sync();
    processfolder();
}

void Tmainform::processcommandline(const QStringList& args) {
    // /AUTOMATE counts only as the first argument, in any letter case, and is skipped as an item.
    if (!args.isEmpty() && args.first().toUpper() == QStringLiteral("/AUTOMATE")) automate_ = true;
    for (int i = automate_ ? 1 : 0; i < args.size(); ++i) {
        const std::string item = args[i].toStdString();
        if (intake_->additem(item, folders_, false) < 0)
            intake_->refuse(item, refusalreason(item, {}));
    }
    model_->sync();
    processfolder();
}

void Tmainform::processfolder() {
    auto& st = state();
    if (!folders_.empty()) {
        // This is a copy, because the end of the scan (onterminate) clears folders_.
        const std::vector<std::string> scanned = folders_;
        runscan(st.config.recurse);
        std::vector<std::string> below;
        // Only when the scan was not recursive and was not cancelled are the scanned folders that
        // audioonlybelow selects collected.
        if (!st.config.recurse && !st.scancancelled)
            for (const auto& folder : scanned)
                if (audioonlybelow(folder, manager_)) below.push_back(folder);
        // Unattended, nothing may wait for an answer: the folders are left as set.
        const int answer = below.empty() || automate_ ? 0 : askscansubfolders(below);
        // Answer 2 (Always) turns recursion on for good and ticks the settings dialog's box.
        // Answers 1 and 2 both rescan just those folders recursively.
        if (answer == 2) {
            st.config.recurse = true;
            if (auto* box = settingsform_->findChild<QCheckBox*>(QStringLiteral("recurse")))
                box->setChecked(true);
        }
        if (answer != 0) {
            folders_ = below;
            runscan(true);
        }
        // Under /AUTOMATE no rescan happens, so each such folder is reported on stderr.
        if (automate_)
            for (const auto& folder : below)
                std::fprintf(stderr,
                             "sonomorph: %s: its audio files are in subfolders; turn on \"Scan "
                             "subfolders\" to convert them\n",
                             folder.c_str());
    }
    // Refusals are reported even when no folder was queued, such as for dropped files or
    // command-line files.
    reportrefused();
    // The unattended run goes on only after intake and the report are done.
    if (automate_) automateNext();
}

void Tmainform::runscan(bool recurse) {
    auto& st = state();
    st.busy = true;
    st.scancancelled = false;
    // The last argument is the scan's end callback, onterminate. It accepts the scan dialog, which
    // ends exec below. Updates stay off while the scan adds entries, so the view is not repainted
    // for each one.
    scan_ = std::make_unique<CThread>(folders_, recurse, manager_, *intake_, *frontend_,
                                      st.scancancelled, [this] { onterminate(); });
    view_->setUpdatesEnabled(false);
    scan_->start();
    scanDialog_->exec();
    // The scan thread is waited for before it is destroyed.
    scan_->waitFor();
    scan_.reset();
}

int Tmainform::askscansubfolders(const std::vector<std::string>& folders) {
    // Returns 0 for no rescan, 1 to scan the subfolders this time, and 2 to do so always.
    if (hooks_.scanSubfolders) return hooks_.scanSubfolders(folders);
    QStringList names;
    for (const auto& folder : folders) names << QString::fromStdString(folder);
    QMessageBox box(
        QMessageBox::Question, QStringLiteral("Scan subfolders?"),
        folders.size() == 1
            ? QStringLiteral("The audio files of this folder are in its subfolders:")
            : QStringLiteral("The audio files of these folders are in their subfolders:"),
        QMessageBox::NoButton, this);
    box.setInformativeText(names.join(u'\n') +
                           QStringLiteral("\n\n\"Always\" turns on \"Scan subfolders\" in the "
                                          "settings."));
    QPushButton* scan = box.addButton(QStringLiteral("Scan subfolders"), QMessageBox::AcceptRole);
    QPushButton* always = box.addButton(QStringLiteral("Always"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(scan);
    box.exec();
    if (box.clickedButton() == always) return 2;
    // Cancel, or closing the box, gives 0.
    return box.clickedButton() == scan ? 1 : 0;
}

void Tmainform::reportrefused() {
    const auto refused = intake_->takeRefused();
    if (refused.empty()) return;
    // Any refusal makes the unattended exit code 1 (see onThread).
    refusedAny_ = true;
    if (automate_) {
        for (const auto& r : refused)
            std::fprintf(stderr, "sonomorph: %s: cannot be read: %s\n", r.path.c_str(),
                         r.reason.c_str());
        return;
    }
    // At most 15 files are listed. With 20 refused, the first 15 are shown and then "... and 5
    // more".
    constexpr size_t kShown = 15;
    std::string text = refused.size() == 1
                           ? std::string("1 file could not be added:\n")
                           : std::to_string(refused.size()) + " files could not be added:\n";
    for (size_t i = 0; i < refused.size() && i < kShown; ++i)
        text += "\n" + refused[i].path + "\n    " + refused[i].reason;
    if (refused.size() > kShown)
        text += "\n\n... and " + std::to_string(refused.size() - kShown) + " more";
    showmessage("Invalid files", text, MessageIcon::Warning);
}

// The end of a scan: updates are turned back on, the new rows are shown, the scan dialog is
// closed, the folder queue is emptied and busy is cleared.
void Tmainform::onterminate() {
    view_->setUpdatesEnabled(true);
    model_->sync();
    scanDialog_->accept();
    folders_.clear();
    state().busy = false;
}

void Tmainform::automateNext() {
    // An empty list after intake ends the unattended run with code 1. Otherwise conversion starts,
    // and onThread ends the run later.
    if (list_.empty()) {
        finish(1);
        return;
    }
    convert();
}

void Tmainform::finish(int code) {
    exitCode_ = code;
    // The close is queued so it happens after the current handler returns. main returns the stored
    // code once exec ends.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

// Drops onto the window outside the list view take the same path as drops onto the view.
void Tmainform::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void Tmainform::dropEvent(QDropEvent* event) {
    wmDropFiles(localPaths(event->mimeData()));
    event->acceptProposedAction();
}

// ---------------------------------------------------------------------------------------
// List commands

std::vector<TFileEntry> Tmainform::selectedEntries() const {
    std::vector<TFileEntry> entries;
    // Empty entries from entryAt are skipped.
    for (const QModelIndex& index : view_->selectionModel()->selectedRows())
        if (auto e = model_->entryAt(index.row())) entries.push_back(e);
    return entries;
}

void Tmainform::deleteSelected() {
    model_->removeEntries(selectedEntries());
    validatecheckbox();
}

void Tmainform::clear() {
    model_->clear();
    validatecheckbox();
}

void Tmainform::fileProperties1Click() {
    QModelIndexList rows = view_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    // selectedRows keeps the order of selection, so the rows are sorted to show the topmost
    // selected one.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    if (auto e = model_->entryAt(rows.first().row()))
        emit propertiesRequested(QString::fromStdString(list_.get(e).filename));
}

void Tmainform::validatecheckbox() {
    // Signals are blocked so that nothing connected to the box reacts while it is set.
    const QSignalBlocker block(checkBoxAll_);
    checkBoxAll_->setChecked(list_.allChecked());
}

void Tmainform::checkBoxAllClick() {
    // Model signals are blocked so checksChanged does not come back into validatecheckbox. Because
    // the view misses the model's change signals too, the viewport is repainted by hand.
    const QSignalBlocker block(model_);
    model_->setAllChecked(checkBoxAll_->isChecked());
    view_->viewport()->update();
}

void Tmainform::vstHeaderClick(int column) {
    // A click on a column outside the four model columns is ignored.
    if (column < 0 || column >= TFilesModel::kColumnCount) return;
    sortcolumn_ = column;
    // Each click flips that column's direction. The first click uses sortorder_'s starting value,
    // the second click the opposite.
    model_->sortBy(column, sortorder_[column]);
    sortorder_[column] = !sortorder_[column];
}

// ---------------------------------------------------------------------------------------
// Job

bool Tmainform::prepareoutput() {
    auto& config = state().config;
    // Returns false only when convert must not start. With Same folder on, the output field is not
    // needed.
    if (config.samefolder) return true;
    std::error_code ec;
    if (std::filesystem::is_directory(config.output, ec)) return true;
    if (automate_) {
        // Nobody is there to answer: write beside each source, as the command line does.
        std::fprintf(stderr,
                     "sonomorph: no output folder; each output is written beside its "
                     "source\n");
        // besideForRun_ makes onThread turn samefolder off again after this job.
        config.samefolder = true;
        besideForRun_ = true;
        return true;
    }
    // An empty field or a file in the way: the job's own check says so.
    if (config.output.empty() || std::filesystem::exists(config.output, ec)) return true;
    // The createFolder hook replaces the question. In the box, Yes is the default button.
    const bool create =
        hooks_.createFolder
            ? hooks_.createFolder(config.output)
            : QMessageBox::question(this, QStringLiteral("Create folder?"),
                                    QStringLiteral("The output folder does not exist:\n%1\n\n"
                                                   "Create it?")
                                        .arg(QString::fromStdString(config.output)),
                                    QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::Yes) == QMessageBox::Yes;
    if (!create) return false;
    // create_directories also creates every missing parent folder.
    std::filesystem::create_directories(config.output, ec);
    if (ec) {
        showmessage("Error!",
                    "Cannot create the output folder " + config.output + ": " + ec.message(),
                    MessageIcon::Error);
        return false;
    }
    return true;
}

void Tmainform::convert() {
    auto& st = state();
    // While busy, the overwrite memory is kept and the checks are skipped. The engine's convert is
    // still called.
    if (!st.busy) overwriteAll_.reset();
    if (!st.busy && !prepareoutput()) return;
    if (!st.busy && !confirmcollisions()) return;
    const bool keepfolderBefore = st.config.keepfolder;
    // The Keep box's state is passed in. The job may clear config.keepfolder when the sources have
    // no common base folder.
    auto job = sonomorph::convert(list_, manager_, *frontend_, st, keepfolders_->isChecked());
    // A null job means nothing was started, and the window's state stays as it was.
    if (!job) return;
    // An empty common base turns the structure off for this job only.
    keepfolderCleared_ = keepfolderBefore && !st.config.keepfolder;
    job_ = std::move(job);
    // Start time for the remaining-time estimate. Paused time is kept separately in pausedFor_.
    batchStart_ = std::chrono::steady_clock::now();
    pausedFor_ = {};
    pausedAt_.reset();
    progressDelegate_->clear();
    progressDelegate_->setPaused(false);
    pause_->setEnabled(true);
    batchEntries_.clear();
    // The entries checked at the start are kept so onThread can count their results even if the
    // list is reordered or entries are removed.
    for (const auto& e : list_.entries())
        if (list_.isChecked(e)) batchEntries_.push_back(e);
    progress_->setFormat(QStringLiteral("%p%"));
}

void Tmainform::cancel() {
    state().stopped = true;
    // The shared flags stop a scan as well as a job.
    state().scancancelled = true;
    // A paused batch is held at its gate: it must see the stop.
    if (job_) job_->pausegate().wake();
}

void Tmainform::pauseresume() {
    // Does nothing unless a job exists and the state is busy.
    if (!job_ || !state().busy) return;
    TPauseGate& gate = job_->pausegate();
    const auto now = std::chrono::steady_clock::now();
    // Resuming adds this pause's length to pausedFor_. Pausing records the moment in pausedAt_.
    if (pausedAt_) {
        pausedFor_ += now - *pausedAt_;
        pausedAt_.reset();
        gate.resume();
        pause_->setText(QStringLiteral("Pause"));
        progress_->setFormat(QStringLiteral("%p%"));
    } else {
        gate.pause();
        pausedAt_ = now;
        pause_->setText(QStringLiteral("Resume"));
        progress_->setFormat(QStringLiteral("Paused at %p%"));
    }
    progressDelegate_->setPaused(pausedAt_.has_value());
    view_->viewport()->update();
}

// Working time is wall time minus all pauses, including one still in progress. Started 100 s ago,
// with 30 s paused earlier and 10 s in the current pause, the result is 60 s.
double Tmainform::activeseconds() const {
    const auto now = std::chrono::steady_clock::now();
    auto paused = pausedFor_;
    if (pausedAt_) paused += now - *pausedAt_;
    return std::chrono::duration<double>(now - batchStart_ - paused).count();
}

void Tmainform::entryprogress(const TFileEntry& entry, int percent) {
    progressDelegate_->setPercent(entry, percent);
    model_->entryChanged(entry);
}

void Tmainform::wmUpdateProgress(int filePercent, int jobPercent) {
    // The bar shows the file percent. The batch percent appears only in its text.
    progress_->setValue(filePercent);
    // The estimate counts working time only; a paused bar keeps saying so.
    if (const auto left =
            job_ && !pausedAt_ ? secondsleft(activeseconds(), jobPercent) : std::nullopt)
        progress_->setFormat(QStringLiteral("%p%  (batch %1%, about %2 left)")
                                 .arg(jobPercent)
                                 .arg(QString::fromStdString(clocktext(*left))));
    emit jobProgress(filePercent, jobPercent);
}

void Tmainform::onThread() {
    // Posted by the front end's jobEnded, so this runs on the main thread after the job's last
    // queued progress.
    job_.reset();
    auto& st = state();
    st.busy = false;
    // The bar ends on what the batch did rather than falling back to 0%.
    int converted = 0, failed = 0, skipped = 0, stopped = 0;
    for (const auto& e : batchEntries_) {
        if (!list_.indexOf(e)) continue;  // deleted meanwhile
        const std::string status = list_.get(e).status;
        // Damaged outputs count as converted. Any status other than those listed and "Ready"
        // counts as failed.
        if (status == kStatusDone || status == kStatusDamaged)
            ++converted;
        else if (status == kStatusSkipped)
            ++skipped;
        else if (status == kStatusCanceled)
            ++stopped;
        else if (status != "Ready")  // a stop leaves the rest untouched
            ++failed;
    }
    // The time is taken before pausedAt_ is cleared, so a batch that ends while paused does not
    // count the pause.
    const auto took = static_cast<int64_t>(activeseconds());
    pausedAt_.reset();
    pause_->setEnabled(false);
    pause_->setText(QStringLiteral("Pause"));
    progressDelegate_->clear();
    progressDelegate_->setPaused(false);
    view_->viewport()->update();
    QString summary = QStringLiteral("%1 converted, %2 failed, %3 skipped")
                          .arg(converted)
                          .arg(failed)
                          .arg(skipped);
    if (stopped > 0) summary += QStringLiteral(", %1 stopped").arg(stopped);
    summary += QStringLiteral(" in %1").arg(QString::fromStdString(clocktext(took)));
    batchEntries_.clear();
    progress_->setValue(100);
    progress_->setFormat(summary);
    // Restores the Keep option that the job turned off for itself. keepfolders_ still shows the
    // user's choice.
    if (keepfolderCleared_) {
        st.config.keepfolder = keepfolders_->isChecked();
        keepfolderCleared_ = false;
    }
    if (besideForRun_) {
        st.config.samefolder = false;
        besideForRun_ = false;
    }
    emit jobFinished();
    // Under /AUTOMATE the exit code is 1 if any file was refused at intake, else 0, whatever the
    // conversions' outcome.
    if (automate_) finish(refusedAny_ ? 1 : 0);
}

// ---------------------------------------------------------------------------------------
// Output options

void Tmainform::formatboxChange(int index) { state().config.codec = index; }

void Tmainform::selectpathClick() {
    auto& config = state().config;
    const auto folder = pickfolder(path_->text().trimmed().toStdString());
    if (!folder) return;
    config.output = *folder;
    path_->setText(QString::fromStdString(*folder));
}

void Tmainform::openfolderClick() { QDesktopServices::openUrl(QUrl::fromLocalFile(path_->text())); }

// Settings page 0 is the general page. Format index n opens page n + 1.
void Tmainform::button3Click() { emit settingsRequested(formatbox_->currentIndex() + 1); }

void Tmainform::keepfoldersClick() {
    state().config.keepfolder = keepfolders_->isChecked();
    // Keep and Same folder exclude each other. Ticking Keep unticks Same folder and applies the
    // effects of that change.
    if (keepfolders_->isChecked() && samefolder_->isChecked()) {
        samefolder_->setChecked(false);
        samefolderClick();
    }
}

void Tmainform::samefolderClick() {
    auto& config = state().config;
    const bool same = samefolder_->isChecked();
    browse_->setEnabled(!same);
    openFolder_->setEnabled(!same);
    path_->setEnabled(!same);
    keepfolders_->setEnabled(!same);
    config.samefolder = same;
    // Same folder also turns off open-folder in the settings dialog and in config, and unticks
    // Keep without calling keepfoldersClick.
    if (same) {
        settingsform_->openfolder()->setChecked(false);
        config.openfolder = false;
        keepfolders_->setChecked(false);
        config.keepfolder = false;
    }
}

void Tmainform::checkupdates1Click() {
    // Settings changed since the start count.
    updateCheck_->urlCurrVerFile = QString::fromStdString(state().config.updateurl);
    updateCheck_->siteName = QString::fromStdString(state().config.sitename);
    updateCheck_->check();
}

void Tmainform::contents1Click() { showhelp(helpfile()); }

void Tmainform::showhelp(const std::string& file) {
    try {
        // openhelp returning false means no browser took the manual. The help window is then found
        // by its object name, so a second request reuses it.
        if (openhelp(file)) return;
        // No browser: the manual opens here, once.
        auto* window = findChild<QDialog*>(QStringLiteral("helpwindow"));
        if (!window) window = helpwindow(this, file);
        window->show();
        window->raise();
        window->activateWindow();
    } catch (const std::exception& e) {
        // Failures while opening help are shown as an error message instead of being passed on.
        showmessage("Error!", e.what(), MessageIcon::Error);
    }
}

void Tmainform::refreshtools() {
    const auto& rows = companions();
    for (size_t i = 0; i < rows.size() && i < toolActions_.size(); ++i) {
        // An entry is greyed out with an install hint when companionprogram finds nothing. Only as
        // many rows as there are built actions are updated.
        const bool installed = !companionprogram(rows[i]).empty();
        QAction* action = toolActions_[i];
        action->setEnabled(installed);
        action->setToolTip(installed ? rows[i].caption
                                     : QStringLiteral("Not installed: install %1 (%2) to use it")
                                           .arg(QString::fromStdString(rows[i].programFile),
                                                QString::fromStdString(rows[i].productPage)));
    }
}

// ---------------------------------------------------------------------------------------
// Front-end services (main thread)

void Tmainform::showmessage(const std::string& title, const std::string& text, MessageIcon icon) {
    // Test hooks are tried first, then the unattended path, then a modal box with an Ok button.
    if (hooks_.message) {
        hooks_.message(title, text, icon);
        return;
    }
    if (automate_) {  // unattended: said, never waited on
        std::fprintf(stderr, "sonomorph: %s %s\n", title.c_str(), text.c_str());
        return;
    }
    // Information, and any icon not listed, maps to Information.
    QMessageBox::Icon qicon = QMessageBox::Information;
    switch (icon) {
        case MessageIcon::Warning:
            qicon = QMessageBox::Warning;
            break;
        case MessageIcon::Error:
            qicon = QMessageBox::Critical;
            break;
        case MessageIcon::Question:
            qicon = QMessageBox::Question;
            break;
        default:
            break;
    }
    QMessageBox box(qicon, QString::fromStdString(title), QString::fromStdString(text),
                    QMessageBox::Ok, this);
    box.exec();
}

Tmainform::OverwriteAnswer Tmainform::askoverwrite(const std::string& path) {
    // A YesToAll or NoToAll given earlier in this batch answers every later file without asking.
    // convert clears it before a new batch.
    if (overwriteAll_) return *overwriteAll_;
    OverwriteAnswer answer = OverwriteAnswer::No;
    // The overwriteAnswer hook takes precedence over the yes/no overwrite hook.
    if (hooks_.overwriteAnswer) {
        answer = hooks_.overwriteAnswer(path);
    } else if (hooks_.overwrite) {
        answer = hooks_.overwrite(path) ? OverwriteAnswer::Yes : OverwriteAnswer::No;
    } else if (automate_) {
        answer = OverwriteAnswer::NoToAll;  // unattended: renamed, never asked
    } else {
        QMessageBox box(
            QMessageBox::Question, QStringLiteral("Confirmation"),
            QStringLiteral("This file already exists. Overwrite?\n%1")
                .arg(QString::fromStdString(path)),
            QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::NoToAll,
            this);
        box.setInformativeText(
            QStringLiteral("No asks for another name; No to all gives this and every further "
                           "file of the batch a free name such as \"NAME (2).EXT\"."));
        // Closing the box, or No, leaves the answer at No.
        switch (box.exec()) {
            case QMessageBox::Yes:
                answer = OverwriteAnswer::Yes;
                break;
            case QMessageBox::YesToAll:
                answer = OverwriteAnswer::YesToAll;
                break;
            case QMessageBox::NoToAll:
                answer = OverwriteAnswer::NoToAll;
                break;
            default:
                break;
        }
    }
    // Only the two "to all" answers are stored for the rest of the batch.
    if (answer == OverwriteAnswer::YesToAll || answer == OverwriteAnswer::NoToAll)
        overwriteAll_ = answer;
    return answer;
}

bool Tmainform::confirmcollisions() {
    const TConfig& config = state().config;
    const OutputFormatClass* writer = outputFormatAt(config.codec);
    // A codec index with no writer skips the check.
    if (!writer) return true;
    std::vector<std::string> all, checked;
    std::vector<TFilesItem> items;  // the checked entries
    for (const auto& e : list_.entries()) {
        all.push_back(list_.get(e).filename);
        if (list_.isChecked(e)) {
            items.push_back(list_.get(e));
            checked.push_back(namingsource(items.back()));
        }
    }
    TConfig planned = config;
    // Keep is planned only when the box is ticked, Same folder is off, and all list entries,
    // checked or not, share a base path.
    planned.keepfolder = keepfolders_->isChecked() && !config.samefolder;
    const std::string basepath = planned.keepfolder ? getbasepath(all) : std::string();
    if (basepath.empty()) planned.keepfolder = false;
    QStringList pairs;
    for (const auto& row :
         planoutputs(checked, planned, basepath, *writer, all, entrytags(manager_, items))) {
        // Only planned outputs that collide with another are listed.
        if (row.collideswith.empty()) continue;
        pairs << QStringLiteral("%1\n%2\n  -> %3")
                     .arg(QString::fromStdString(row.collideswith),
                          QString::fromStdString(row.source), QString::fromStdString(row.output));
    }
    // Unattended, the later file of a pair is renamed, as on the command line.
    if (pairs.isEmpty() || automate_) return true;
    // At most five pairs are shown. With 8 collisions, five are listed and then "... and 3 more".
    // No is the default.
    constexpr int kShown = 5;
    QString text = QStringLiteral("These files would be written to the same output file:\n\n");
    text += QStringList(pairs.mid(0, kShown)).join(QStringLiteral("\n\n"));
    if (pairs.size() > kShown)
        text += QStringLiteral("\n\n... and %1 more").arg(pairs.size() - kShown);
    text += QStringLiteral("\n\nConvert anyway?");
    return QMessageBox::warning(this, QStringLiteral("Warning!"), text,
                                QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
}

std::optional<std::string> Tmainform::savedialog(const std::string& filter,
                                                 const std::string& defaultExt,
                                                 const std::string& folder) {
    // "MP3 files|*.mp3" becomes "MP3 files (*.mp3)". A filter without '|' gives no filter at all.
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    const QString qtFilter =
        parts.size() >= 2 ? QStringLiteral("%1 (%2)").arg(parts[0], parts[1]) : QString();
    QFileDialog dialog(this, QString(), QString::fromStdString(folder), qtFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QString::fromStdString(defaultExt));
    // Cancelling, or accepting with no file selected, gives nullopt.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}

void Tmainform::entrychanged(const TFileEntry& entry) {
    model_->entryChanged(entry);
    // The change may have been to a check box, so the check-all box is updated too.
    validatecheckbox();
}

// ---------------------------------------------------------------------------------------

void Tmainform::closeEvent(QCloseEvent* event) {
    auto& st = state();
    // Closing is refused while a job or scan is busy, and the user is told to wait.
    if (st.busy) {
        showmessage("Operation in progress", "Operation in progress. Please wait...",
                    MessageIcon::Warning);
        event->ignore();
        return;
    }
    folders_.clear();
    // The frame size and column widths are stored for applyConfig to restore at the next start.
    st.config.width = frameGeometry().width();
    st.config.height = frameGeometry().height();
    for (int c = 0; c < TFilesModel::kColumnCount; ++c) st.config.col[c] = view_->columnWidth(c);
    saveconfig(st.config);
    event->accept();
}

}  // namespace sonomorph
