#pragma once
// Shell services of the main window: the folder picker, the manual, and the launcher of
// companion programs.

#include <QIcon>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace sonomorph {

/// The desktop theme's icon of that name, else the program's own icons/<fallback>.svg.
QIcon themedIcon(const char* themeName, const char* fallback);

/// The folder picker with `caption`, preselecting `folder` when it names an existing
/// folder (else `folder` is emptied first). On OK returns true and sets `folder`.
bool selectfolder(QWidget* parent, const QString& caption, std::string& folder);

/// Full path of the manual's start page: help/index.html beside the program, or the
/// installed copy in ../share/sonomorph/help/.
std::string helpfile();

/// Opens the manual (an optional anchor as topic) in the desktop's browser. False when no
/// browser took it (no xdg-open, or the desktop refused): the caller shows it itself.
/// Throws std::runtime_error("Unable to open help file <path>") when it is missing.
bool openhelp(const std::string& file, const std::string& topic = {});

/// The manual in a window of the program, for a desktop without a browser.
QDialog* helpwindow(QWidget* parent, const std::string& file);

/// One row of the Tools menu.
struct Companion {
    QString caption;
    std::string registryKey;  // "Software\Maker\Product\Settings", value "path"
    std::string programFile;  // file name of the program in that folder
    std::string productPage;
};

const std::vector<Companion>& companions();

/// Where the companion's program is: in the folder its settings key names, else on
/// PATH; empty when it is not installed.
std::string companionprogram(const Companion& companion);

/// Hooks the launcher uses to reach the desktop; tests replace them.
struct LaunchHooks {
    std::function<bool(const std::string& program, const std::vector<std::string>& args)> start;
    std::function<void(const std::string& address)> openUrl;
    std::function<void(const QString& text)> notFound;
};

/// Starts a companion: the program in the folder its settings key names, else the
/// program of that name on PATH; when neither exists shows "Component not found" and
/// opens the product page. Returns true when a program was started.
bool launchcompanion(const Companion& companion, const std::string& argument,
                     const LaunchHooks& hooks);

/// The hooks that talk to the real desktop (QProcess, QDesktopServices, QMessageBox).
LaunchHooks desktopLaunchHooks(QWidget* parent);

}  // namespace sonomorph
