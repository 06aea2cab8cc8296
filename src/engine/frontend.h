#pragma once
// What the engine needs from a front end. The GUI implements it with blocking queued
// calls into the Qt main thread; the CLI answers from its options.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sonomorph {

struct TFilesItem;

enum class MessageIcon { Information, Warning, Error, Question };

/// Implemented once per front end and shared by every job and scan it starts. Unless a
/// method says otherwise it may be called from any thread (job, hand-off, scan).
class TFrontEnd {
  public:
    virtual ~TFrontEnd() = default;

    /// Runs `task` on the front end's main thread and returns when it has run. Reader
    /// construction, list status updates and folder-scan additions go through here.
    /// An exception thrown by `task` is passed back to the caller.
    virtual void runOnMain(const std::function<void()>& task) = 0;

    /// Progress of the current file and of the whole job in percent; a job ends with 0, 0.
    virtual void progress(int filePercent, int jobPercent) = 0;

    /// One running entry's own percent, whenever it grows. A front end that shows no
    /// entry's progress leaves it alone.
    virtual void entryProgress(const std::shared_ptr<TFilesItem>& entry, int percent) {
        (void)entry;
        (void)percent;
    }

    /// A modal message box with a fixed text; returns when the user has closed it.
    virtual void messageBox(const std::string& title, const std::string& text,
                            MessageIcon icon) = 0;

    /// The application's standard error display for an error that ended a file or a
    /// scan unexpectedly.
    virtual void showError(const std::string& text) = 0;

    /// "This file already exists. Overwrite?" (title "Confirmation", Yes and No) for
    /// `path`; true for Yes.
    virtual bool askOverwrite(const std::string& path) = 0;

    /// The save dialog offered after the overwrite question was answered No: starts in
    /// `folder`, shows `filter` ("Description|*.ext"), adds `defaultExt` (no dot) to a
    /// name typed without one. No value when the user cancels.
    virtual std::optional<std::string> saveDialog(const std::string& filter,
                                                  const std::string& defaultExt,
                                                  const std::string& folder) = 0;

    /// Called on the main thread (inside runOnMain) after an entry's status changed;
    /// `outputPath` is where the entry's output went or would have gone, empty before
    /// it is known. The entry's note says why it failed, or what its output differs
    /// in. The GUI repaints the row and runs validatecheckbox.
    virtual void entryChanged(const std::shared_ptr<TFilesItem>& entry,
                              const std::string& outputPath) = 0;

    /// Flashes the taskbar button once when a job ends.
    virtual void flashTaskbar() = 0;

    /// Opens a folder in the desktop's file manager (config.openfolder at job end).
    virtual void openFolder(const std::string& folder) = 0;

    /// The job's end notification, called on the job thread as its very last act. The
    /// front end clears `busy` (on its main thread) and, unattended, ends the program.
    virtual void jobEnded() = 0;
};

}  // namespace sonomorph

namespace sonomorph {

/// The silent abort: an error of this kind ends what it interrupts without a message.
class EAbort : public std::exception {
  public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

/// Runs `work` on the calling thread (a job or a scan); whatever it throws, except the
/// silent EAbort, is shown by `frontend`'s error display on its main thread.
void showerrors(TFrontEnd& frontend, const std::function<void()>& work);

}  // namespace sonomorph
