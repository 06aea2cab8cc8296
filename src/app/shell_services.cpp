/*
 * Desktop helpers for the main window: an icon lookup with a bundled fallback, a folder picker,
 * finding and opening the manual, and finding and starting companion programs. For help, helpfile
 * gives a path and openhelp hands it to the desktop browser; when openhelp returns false,
 * helpwindow shows the manual inside the program instead. companionprogram finds a companion's
 * program, and launchcompanion starts it. launchcompanion reaches the desktop only through the
 * LaunchHooks it is given, so desktopLaunchHooks supplies the real calls and tests can pass
 * others.
 */
#include "app/shell_services.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>
#include <stdexcept>

#include "platform/registry.h"
#include "platform/shell_paths.h"

namespace sonomorph {

namespace {

// The error_code overload reports a missing or unreadable path as false instead of throwing, and
// an empty path is false before the filesystem is asked.
bool isFolder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

bool isFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

QIcon themedIcon(const char* themeName, const char* fallback) {
    // The fallback is looked up in the program's Qt resources, so a fallback of "folder" becomes
    // ":/icons/folder.svg"; it is used only when the theme has no icon of that name.
    return QIcon::fromTheme(QString::fromLatin1(themeName),
                            QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(fallback))));
}

bool selectfolder(QWidget* parent, const QString& caption, std::string& folder) {
    // Clearing a folder that no longer exists lets the dialog open at its own default place; the
    // clearing stays even if the user then cancels.
    if (!isFolder(folder)) folder.clear();
    const QString chosen = QFileDialog::getExistingDirectory(
        parent, caption, QString::fromStdString(folder), QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) return false;
    folder = chosen.toStdString();
    return true;
}

std::string helpfile() {
    const std::string program = programFolder();
    const std::string beside = program + "help/index.html";
    if (isFile(beside)) return beside;
    const std::string installed = program + "../share/sonomorph/help/index.html";
    if (isFile(installed)) return std::filesystem::weakly_canonical(installed).string();
    // With neither copy present the path beside the program is still returned, so openhelp names
    // that path in its error.
    return beside;
}

bool openhelp(const std::string& file, const std::string& topic) {
    // The file is checked before the browser, so a missing manual throws even on a desktop without
    // xdg-open.
    if (!isFile(file)) throw std::runtime_error("Unable to open help file " + file);
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(file));
    // A topic such as "options" becomes the fragment "#options" and jumps to that anchor.
    if (!topic.empty()) url.setFragment(QString::fromStdString(topic));
    // Without xdg-open the desktop has no way to a browser; Qt would only print a warning.
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) return false;
    return QDesktopServices::openUrl(url);
}

QDialog* helpwindow(QWidget* parent, const std::string& file) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("helpwindow"));
    dialog->setWindowTitle(QStringLiteral("Sonomorph Help"));
    // The dialog deletes itself when closed, so the caller must not use the pointer after that; it
    // is returned hidden, and the caller shows it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* browser = new QTextBrowser(dialog);
    browser->setObjectName(QStringLiteral("helpbrowser"));
    // Links inside the manual stay here; outside addresses go to whatever the desktop has.
    browser->setOpenExternalLinks(true);
    browser->setSource(QUrl::fromLocalFile(QString::fromStdString(file)));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(browser, 1);
    layout->addWidget(buttons);
    dialog->resize(720, 560);
    return dialog;
}

const std::vector<Companion>& companions() {
    // A function-local static is built once, on the first call, so every caller shares the same
    // rows and the returned reference stays valid.
    static const std::vector<Companion> rows{
        {QStringLiteral("Kid3 Tag Editor"), "Software\\KDE\\Kid3\\Settings", "kid3",
         "https://kid3.kde.org/"},
        {QStringLiteral("EasyTAG Tag Editor"), "Software\\GNOME\\EasyTAG\\Settings", "easytag",
         "https://wiki.gnome.org/Apps/EasyTAG"},
        {QStringLiteral("Audacity Audio Editor"), "Software\\Audacity\\Audacity\\Settings",
         "audacity", "https://www.audacityteam.org/"},
        {QStringLiteral("Asunder CD Ripper"), "Software\\Littlesvr\\Asunder\\Settings", "asunder",
         "http://littlesvr.ca/asunder/"},
        {QStringLiteral("Audacious Player"), "Software\\Audacious\\Audacious\\Settings",
         "audacious", "https://audacious-media-player.org/"},
        {QStringLiteral("VLC Media Player"), "Software\\VideoLAN\\VLC\\Settings", "vlc",
         "https://www.videolan.org/vlc/"},
        {QStringLiteral("MusicBrainz Picard"), "Software\\MetaBrainz\\Picard\\Settings", "picard",
         "https://picard.musicbrainz.org/"},
    };
    return rows;
}

std::string companionprogram(const Companion& companion) {
    std::string folder;
    RegistryStore store;
    if (auto path = store.readString(companion.registryKey, "path")) {
        folder = *path;
        // The trailing slash lets the program file name be appended directly.
        if (!folder.empty() && folder.back() != '/') folder += '/';
    }
    std::string program;
    if (!folder.empty() && isFile(folder + companion.programFile)) {
        program = folder + companion.programFile;
    } else {
        // Linux programs rarely register a folder of their own: one installed on the
        // PATH serves as well.
        program = QStandardPaths::findExecutable(QString::fromStdString(companion.programFile))
                      .toStdString();
    }
    // Empty when neither the folder nor PATH has the program, because findExecutable returns an
    // empty string then.
    return program;
}

bool launchcompanion(const Companion& companion, const std::string& argument,
                     const LaunchHooks& hooks) {
    const std::string program = companionprogram(companion);
    if (!program.empty()) {
        std::vector<std::string> args;
        if (!argument.empty()) args.push_back(argument);
        hooks.start(program, args);
        return true;
    }
    // notFound runs before openUrl, so the message is seen before the browser opens the product
    // page.
    hooks.notFound(
        QStringLiteral("Component not found\nPlease download and install it from our site."));
    hooks.openUrl(companion.productPage);
    return false;
}

LaunchHooks desktopLaunchHooks(QWidget* parent) {
    LaunchHooks hooks;
    hooks.start = [](const std::string& program, const std::vector<std::string>& args) {
        QStringList list;
        for (const auto& a : args) list << QString::fromStdString(a);
        return QProcess::startDetached(QString::fromStdString(program), list);
    };
    hooks.openUrl = [](const std::string& address) {
        QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
    };
    // parent is captured as a raw pointer, so these hooks must not be used after that widget is
    // gone.
    hooks.notFound = [parent](const QString& text) {
        QMessageBox::information(parent, QStringLiteral("Sonomorph"), text);
    };
    return hooks;
}

}  // namespace sonomorph
