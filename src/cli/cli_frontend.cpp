/*
 * Terminal front end for the conversion engine: engine callbacks become lines on stdout and
 * stderr, and overwrite questions are answered from the options or read from a stream.
 * outputMutex_ serialises all terminal writes and the map of outputs, and mainMutex_ orders the
 * work the engine hands to the main thread. endMutex_ and endCv_ let the caller block in
 * waitForJob until the engine calls jobEnded. The progress bar occupies one stderr line, which
 * every other message clears first.
 */
#include "cli/cli_frontend.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "cli/escape.h"
#include "engine/batch_clock.h"
#include "engine/conversion_job.h"
#include "engine/filelist.h"
#include "engine/output.h"

namespace sonomorph::cli {

void CliFrontEnd::runOnMain(const std::function<void()>& task) {
    // The mutex is recursive, so a task that itself calls runOnMain on the same thread does not
    // deadlock.
    std::lock_guard lock(mainMutex_);
    task();
}

void CliFrontEnd::clearBar() {
    if (!barShown_) return;
    std::fputs("\r\033[K", stderr);
    barShown_ = false;
}

void CliFrontEnd::progress(int filePercent, int jobPercent) {
    if (!options_.progressBar) return;
    std::lock_guard lock(outputMutex_);
    // Both percentages at zero is the signal to remove the bar, not to draw an empty one.
    if (filePercent == 0 && jobPercent == 0) {
        clearBar();
        return;
    }
    constexpr int kWidth = 30;
    // Scaled onto 30 cells: 45% gives 45*30/100 = 13 '#' and 17 '.'; the clamp applies to the bar
    // only, not to the printed percent.
    const int filled = std::clamp(jobPercent, 0, 100) * kWidth / 100;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kWidth - filled), '.');
    const auto now = std::chrono::steady_clock::now();
    if (!barStart_) barStart_ = now;
    std::string counts;
    if (options_.total > 0)
        counts =
            "  " + std::to_string(finishedFiles_) + "/" + std::to_string(options_.total) + " files";
    const std::chrono::duration<double> elapsed = now - *barStart_;
    if (const auto left = secondsleft(elapsed.count(), jobPercent))
        counts += ", about " + clocktext(*left) + " left";
    std::fprintf(stderr, "\r\033[K[%s] %3d%%%s  (file %3d%%)", bar.c_str(), jobPercent,
                 counts.c_str(), filePercent);
    std::fflush(stderr);
    barShown_ = true;
}

void CliFrontEnd::messageBox(const std::string& title, const std::string& text, MessageIcon) {
    std::lock_guard lock(outputMutex_);
    clearBar();
    std::string heading = title;
    while (!heading.empty() && (heading.back() == '!' || heading.back() == ' ')) heading.pop_back();
    std::fprintf(stderr, "sonomorph-cli: %s: %s\n", heading.c_str(), text.c_str());
}

void CliFrontEnd::showError(const std::string& text) {
    std::lock_guard lock(outputMutex_);
    clearBar();
    std::fprintf(stderr, "sonomorph-cli: Error: %s\n", text.c_str());
}

bool CliFrontEnd::askOverwrite(const std::string& path) {
    // The path is recorded before the mode is checked, so saveDialog can find a free name beside
    // it even in Rename mode.
    lastAsked_ = path;
    switch (options_.overwrite) {
        case OverwriteMode::Replace:
            return true;
        case OverwriteMode::Rename:
            return false;
        case OverwriteMode::Ask:
            break;
    }
    std::lock_guard lock(outputMutex_);
    clearBar();
    std::fprintf(stderr, "%s already exists. Overwrite? [y/N] ", path.c_str());
    std::fflush(stderr);
    char answer[64] = {};
    // End of input or a read error counts as No; the newline keeps the next output off the prompt
    // line.
    if (!std::fgets(answer, sizeof answer, options_.answers)) {
        std::fputc('\n', stderr);
        return false;
    }
    // Only the first character counts: "yes" and "Y" agree, and an empty line declines.
    return answer[0] == 'y' || answer[0] == 'Y';
}

std::optional<std::string> CliFrontEnd::saveDialog(const std::string&, const std::string&,
                                                   const std::string&) {
    // Declined: a free name beside the existing file, which stays as it is.
    return freefilename(lastAsked_);
}

void CliFrontEnd::entryChanged(const std::shared_ptr<TFilesItem>& entry,
                               const std::string& outputPath) {
    // Inside runOnMain, where every change of an entry happens: a plain read is safe.
    const std::string status = entry->status;
    const std::string source = entry->filename;
    const std::string note = entry->note;
    std::lock_guard lock(outputMutex_);
    // The output path is stored on every change, including while processing, so outputOf returns
    // the latest value.
    outputs_[entry.get()] = outputPath;
    if (status == kStatusProcessing) return;
    ++finishedFiles_;
    clearBar();
    if (!options_.quiet) {
        std::fprintf(stdout, "%s\t%s -> %s\n", status.c_str(), escapeName(source).c_str(),
                     escapeName(outputPath).c_str());
        std::fflush(stdout);
    }
    if (!note.empty())
        std::fprintf(stderr, "sonomorph-cli: %s: %s\n", escapeName(source).c_str(), note.c_str());
    // A failed check fails the file and says why; a passed one is said as well.
    if (options_.verify && (status == kStatusDone || status == kStatusDamaged))
        std::fprintf(stderr, "sonomorph-cli: %s: verified: the output decodes as written\n",
                     escapeName(outputPath).c_str());
}

std::string CliFrontEnd::outputOf(const std::shared_ptr<TFilesItem>& entry) const {
    std::lock_guard lock(outputMutex_);
    const auto it = outputs_.find(entry.get());
    return it == outputs_.end() ? std::string() : it->second;
}

void CliFrontEnd::jobEnded() {
    std::lock_guard lock(endMutex_);
    ended_ = true;
    // The flag is set under the lock, so a jobEnded that comes before waitForJob is not missed.
    endCv_.notify_all();
}

void CliFrontEnd::waitForJob() {
    std::unique_lock lock(endMutex_);
    // ended_ is never reset, so later waits return at once.
    endCv_.wait(lock, [this] { return ended_; });
}

}  // namespace sonomorph::cli
