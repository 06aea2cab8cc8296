#pragma once
// The update check: downloads the version file in the background, compares versions
// and asks or informs the user on the main thread.

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <string>

#include "engine/frontend.h"
#include "update/download.h"

namespace sonomorph {

class TVersionDownload;

/// Owned by the main window; lives on the main thread.
class TUpdateCheck : public QObject {
    Q_OBJECT
  public:
    explicit TUpdateCheck(QObject* parent = nullptr);
    ~TUpdateCheck() override;

    QString urlCurrVerFile;
    QString siteName;
    bool failureDlg = true;
    bool downloadDlg = true;

    /// Starts one download and returns at once; a check already under way is left to
    /// finish instead.
    void check();

    /// Dialogs and the desktop: tests answer them instead of a person.
    struct Hooks {
        std::function<void(const std::string& title, const std::string& text, MessageIcon)> message;
        /// The Yes/No question; true for Yes.
        std::function<bool(const std::string& text)> ask;
        std::function<void(const QUrl& address)> open;
        /// The program's own FileVersion; empty: unknown.
        std::function<std::string()> ownVersion;
    };
    Hooks& hooks() { return hooks_; }

  signals:
    /// The check has ended and its dialogs are closed.
    void checked();

  private:
    friend class TVersionDownload;
    /// Main thread, when the download has ended.
    void downloaded(DownloadOutcome outcome, const std::string& stream);
    void processVersionInfo(const std::string& stream);
    void show(const std::string& title, const std::string& text, MessageIcon icon);

    TVersionDownload* thread_ = nullptr;
    Hooks hooks_;
};

}  // namespace sonomorph
