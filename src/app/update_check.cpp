/*
 * Checks for a newer program version without blocking the main thread. A short-lived worker thread
 * downloads the version file and queues the outcome back to downloaded, which runs on the main
 * thread. downloaded either warns about the failure or compares the file with the program's own
 * version, then asks whether to download or reports that the version is the latest. thread_ keeps
 * a second check from starting while one runs, and checked is emitted after the dialogs. Hooks can
 * replace the dialogs, the browser and the own-version lookup.
 */
#include "app/update_check.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include "app/net_fetcher.h"
#include "update/pad_file.h"
#include "update/version_info.h"

namespace sonomorph {

/// The worker of one check: downloads the version file, then hands the result to the
/// main thread. Frees itself when done.
class TVersionDownload : public QThread {
  public:
    TVersionDownload(TUpdateCheck* owner, std::string address)
        : owner_(owner), address_(std::move(address)) {
        // Once run returns, the worker is queued for deletion on the thread that created it, so a
        // finished worker needs no explicit delete.
        connect(this, &QThread::finished, this, &QObject::deleteLater);
    }

  protected:
    void run() override {
        TNetFetcher fetcher;
        std::string stream;
        const DownloadOutcome outcome = downloadFile(fetcher, address_, stream);
        // If the owner is destroyed before the queued call runs, the QPointer turns null and the
        // result is dropped instead of reaching a dead object.
        QPointer<TUpdateCheck> owner = owner_;
        // With owner_ as context, the lambda runs in the owner's thread; the stream is moved into
        // it rather than shared between threads.
        QMetaObject::invokeMethod(
            owner_,
            [owner, outcome, stream = std::move(stream)] {
                if (owner) owner->downloaded(outcome, stream);
            },
            Qt::QueuedConnection);
    }

  private:
    TUpdateCheck* owner_;
    std::string address_;
};

TUpdateCheck::TUpdateCheck(QObject* parent) : QObject(parent) {}

TUpdateCheck::~TUpdateCheck() {
    if (thread_) {
        thread_->wait();
        delete thread_;
    }
}

void TUpdateCheck::check() {
    // No update server configured: nothing to ask and nothing to say.
    if (thread_ || urlCurrVerFile.trimmed().isEmpty()) return;
    thread_ = new TVersionDownload(this, urlCurrVerFile.toStdString());
    // The owner frees a thread it still holds; a finished one frees itself.
    thread_->start();
}

void TUpdateCheck::show(const std::string& title, const std::string& text, MessageIcon icon) {
    if (hooks_.message) {
        hooks_.message(title, text, icon);
        return;
    }
    auto* parentWidget = qobject_cast<QWidget*>(parent());
    const QString caption = QString::fromStdString(title), body = QString::fromStdString(text);
    switch (icon) {
        case MessageIcon::Warning:
            QMessageBox::warning(parentWidget, caption, body);
            break;
        case MessageIcon::Error:
            QMessageBox::critical(parentWidget, caption, body);
            break;
        case MessageIcon::Question: {
            QMessageBox box(QMessageBox::Question, caption, body, QMessageBox::Ok, parentWidget);
            box.exec();
            break;
        }
        case MessageIcon::Information:
            QMessageBox::information(parentWidget, caption, body);
            break;
    }
}

void TUpdateCheck::downloaded(DownloadOutcome outcome, const std::string& stream) {
    if (thread_) {
        thread_->wait();
        // The worker queues this result as the last step of run, so wait only covers its return.
        thread_ = nullptr;  // it frees itself once its finished signal arrives
    }
    // One failed check is one message: the warning names the address that failed.
    if (outcome != DownloadOutcome::Complete) {
        // With failureDlg off, a failed check ends silently, though checked is still emitted.
        if (failureDlg)
            show("Warning!", versionDownloadFailedMessage(urlCurrVerFile.toStdString()),
                 MessageIcon::Warning);
    } else {
        processVersionInfo(stream);
    }
    emit checked();
}

void TUpdateCheck::processVersionInfo(const std::string& stream) {
    const std::string own = hooks_.ownVersion ? hooks_.ownVersion() : ownFileVersion();
    const VersionDecision decision = sonomorph::processVersionInfo(stream, own);
    switch (decision.kind) {
        case VersionDecision::Kind::NoOwnVersion:
            // Without a known own version there is nothing to compare, so the check says nothing.
            return;
        case VersionDecision::Kind::Unreadable:
            // No version to compare with: saying "latest" would be wrong.
            if (failureDlg)
                show("Warning!", versionDownloadFailedMessage(urlCurrVerFile.toStdString()),
                     MessageIcon::Warning);
            return;
        case VersionDecision::Kind::Newer:
            if (downloadDlg) {
                const std::string question =
                    newVersionQuestion(decision.offeredVersion, siteName.toStdString());
                bool yes = false;
                if (hooks_.ask) {
                    yes = hooks_.ask(question);
                } else {
                    yes = QMessageBox::question(
                              qobject_cast<QWidget*>(parent()), QStringLiteral("Confirmation"),
                              QString::fromStdString(question),
                              QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
                }
                if (!yes) return;
                // Only a web address goes to the desktop: never a file, script or program.
                const QUrl url(QString::fromStdString(decision.address), QUrl::StrictMode);
                // StrictMode rejects loosely formed addresses that the tolerant parser would
                // repair; both tests must pass before anything is opened.
                if (!isWebAddress(decision.address) || !url.isValid()) {
                    show("Warning!", invalidDownloadAddressMessage(decision.address),
                         MessageIcon::Warning);
                } else if (hooks_.open) {
                    hooks_.open(url);
                } else {
                    QDesktopServices::openUrl(url);
                }
                return;
            }
            // With downloadDlg off, no question is asked and a newer version gets the same message
            // as Latest.
            [[fallthrough]];
        case VersionDecision::Kind::Latest:
            show("Confirmation", latestVersionMessage(own), MessageIcon::Question);
            return;
    }
}

}  // namespace sonomorph
