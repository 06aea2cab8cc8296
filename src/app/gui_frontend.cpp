/*
 * Connects the engine's front-end calls to the main window. Calls that return an answer or touch
 * the list go through runOnMain, which runs the task on the Qt main thread and blocks the calling
 * worker until the task has finished. Progress, taskbar flashing, opening a folder and the job's
 * end are posted as queued calls and never waited on. A "No to all" answer is stored per asking
 * thread in renameQuietly_, so that thread's next save dialog becomes a quiet rename to a free
 * file name.
 */
#include "app/gui_frontend.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>
#include <QUrl>
#include <exception>

#include "app/main_form.h"
#include "engine/output.h"

namespace sonomorph {

TGuiFrontEnd::TGuiFrontEnd(Tmainform& form) : form_(form) {}

void TGuiFrontEnd::runOnMain(const std::function<void()>& task) {
    // A call from the object's own thread runs the task directly, because a blocking queued call
    // from that thread would wait on itself forever.
    if (QThread::currentThread() == thread()) {
        task();
        return;
    }
    // An exception thrown by the task is caught on the main thread and rethrown on the worker, as
    // if the worker had called the task itself. Capturing by reference works because the worker
    // stays blocked until the lambda has run.
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        this,
        [&] {
            try {
                task();
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error) std::rethrow_exception(error);
}

void TGuiFrontEnd::progress(int filePercent, int jobPercent) {
    // Posted, not sent: the job never waits for the window to repaint.
    QMetaObject::invokeMethod(
        &form_,
        [this, filePercent, jobPercent] { form_.wmUpdateProgress(filePercent, jobPercent); },
        Qt::QueuedConnection);
}

void TGuiFrontEnd::entryProgress(const std::shared_ptr<TFilesItem>& entry, int percent) {
    QMetaObject::invokeMethod(
        &form_, [this, entry, percent] { form_.entryprogress(entry, percent); },
        Qt::QueuedConnection);
}

void TGuiFrontEnd::messageBox(const std::string& title, const std::string& text, MessageIcon icon) {
    runOnMain([&] { form_.showmessage(title, text, icon); });
}

void TGuiFrontEnd::showError(const std::string& text) {
    messageBox("Error!", text, MessageIcon::Error);
}

bool TGuiFrontEnd::askOverwrite(const std::string& path) {
    bool yes = false;
    // The id is read here, on the worker, because inside the lambda the current thread is the main
    // thread.
    const auto asking = std::this_thread::get_id();
    runOnMain([&] {
        using Answer = Tmainform::OverwriteAnswer;
        const Answer answer = form_.askoverwrite(path);
        yes = answer == Answer::Yes || answer == Answer::YesToAll;
        // Only a NoToAll answer stores the path for this thread. Any other answer clears an
        // earlier entry, so a later Yes is never followed by a quiet rename.
        if (answer == Answer::NoToAll)
            renameQuietly_[asking] = path;
        else
            renameQuietly_.erase(asking);
    });
    return yes;
}

std::optional<std::string> TGuiFrontEnd::saveDialog(const std::string& filter,
                                                    const std::string& defaultExt,
                                                    const std::string& folder) {
    std::optional<std::string> chosen;
    const auto asking = std::this_thread::get_id();
    runOnMain([&] {
        // "No to all" renames as the command line's rename mode does, without a dialog.
        if (const auto it = renameQuietly_.find(asking); it != renameQuietly_.end()) {
            // The entry is used once and then erased. Later files of the batch are answered
            // NoToAll by the window's overwriteAll_ without showing a box, and each answer stores
            // a new entry here.
            chosen = freefilename(it->second);
            renameQuietly_.erase(it);
            return;
        }
        chosen = form_.savedialog(filter, defaultExt, folder);
    });
    return chosen;
}

void TGuiFrontEnd::entryChanged(const std::shared_ptr<TFilesItem>& entry, const std::string&) {
    runOnMain([&] { form_.entrychanged(entry); });
}

void TGuiFrontEnd::flashTaskbar() {
    QMetaObject::invokeMethod(
        &form_, [this] { QApplication::alert(&form_); }, Qt::QueuedConnection);
}

void TGuiFrontEnd::openFolder(const std::string& folder) {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(folder));
    QMetaObject::invokeMethod(
        &form_, [url] { QDesktopServices::openUrl(url); }, Qt::QueuedConnection);
}

void TGuiFrontEnd::jobEnded() {
    QMetaObject::invokeMethod(
        &form_, [this] { form_.onThread(); }, Qt::QueuedConnection);
}

}  // namespace sonomorph
