#pragma once
// The engine's front-end interface for the Qt program: calls from worker threads run on
// the Qt main thread through blocking queued calls.

#include <QObject>
#include <map>
#include <string>
#include <thread>

#include "engine/frontend.h"

namespace sonomorph {

class Tmainform;

class TGuiFrontEnd : public QObject, public TFrontEnd {
    Q_OBJECT
  public:
    explicit TGuiFrontEnd(Tmainform& form);

    void runOnMain(const std::function<void()>& task) override;
    void progress(int filePercent, int jobPercent) override;
    void entryProgress(const std::shared_ptr<TFilesItem>& entry, int percent) override;
    void messageBox(const std::string& title, const std::string& text, MessageIcon icon) override;
    void showError(const std::string& text) override;
    bool askOverwrite(const std::string& path) override;
    std::optional<std::string> saveDialog(const std::string& filter, const std::string& defaultExt,
                                          const std::string& folder) override;
    void entryChanged(const std::shared_ptr<TFilesItem>& entry,
                      const std::string& outputPath) override;
    void flashTaskbar() override;
    void openFolder(const std::string& folder) override;
    void jobEnded() override;

  private:
    Tmainform& form_;
    // Worker threads told "No to all": the output each was asked about, to be given a free
    // name instead of a save dialog. Touched on the main thread only.
    std::map<std::thread::id, std::string> renameQuietly_;
};

}  // namespace sonomorph
