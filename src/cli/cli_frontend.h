#pragma once
// The engine's front end for sonomorph-cli: answers from the command's options, reports
// on the terminal.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "engine/frontend.h"

namespace sonomorph::cli {

enum class OverwriteMode { Replace, Rename, Ask };

/// One instance per run. The CLI has no event loop: "main thread" work runs on the
/// calling thread under one lock, which keeps it ordered as a main thread would.
class CliFrontEnd : public TFrontEnd {
  public:
    struct Options {
        bool quiet = false;
        bool progressBar = false;  // draw a bar on stderr
        int total = 0;             // files of the batch, for the bar's count
        bool verify = false;       // outputs are decoded again: each file says so
        OverwriteMode overwrite = OverwriteMode::Replace;
        std::FILE* answers = stdin;  // where the overwrite answers are read from
    };

    explicit CliFrontEnd(Options options) : options_(options) {}

    void runOnMain(const std::function<void()>& task) override;
    void progress(int filePercent, int jobPercent) override;
    void messageBox(const std::string& title, const std::string& text, MessageIcon icon) override;
    void showError(const std::string& text) override;
    bool askOverwrite(const std::string& path) override;
    std::optional<std::string> saveDialog(const std::string& filter, const std::string& defaultExt,
                                          const std::string& folder) override;
    void entryChanged(const std::shared_ptr<TFilesItem>& entry,
                      const std::string& outputPath) override;
    void flashTaskbar() override {}
    /// Headless: nothing is opened.
    void openFolder(const std::string&) override {}
    void jobEnded() override;

    /// The number of files the batch converts, once the list is made.
    void setTotal(int total) { options_.total = total; }

    /// Blocks until jobEnded has been called.
    void waitForJob();

    /// Where each entry's output went (last known), for the closing report.
    std::string outputOf(const std::shared_ptr<TFilesItem>& entry) const;

  private:
    void clearBar();  // with outputMutex_ held

    Options options_;
    std::recursive_mutex mainMutex_;
    mutable std::mutex outputMutex_;
    bool barShown_ = false;
    int finishedFiles_ = 0;
    std::optional<std::chrono::steady_clock::time_point> barStart_;
    std::string lastAsked_;
    std::map<const TFilesItem*, std::string> outputs_;
    std::mutex endMutex_;
    std::condition_variable endCv_;
    bool ended_ = false;
};

}  // namespace sonomorph::cli
