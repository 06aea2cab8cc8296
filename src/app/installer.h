#pragma once
// The "Install-on-demand" window: downloads a component package on a worker thread,
// shows its progress and lets the user cancel; the package is checked, unpacked and
// registered by the update library, and nothing in it is run.

#include <QDialog>
#include <atomic>
#include <functional>
#include <string>

#include "engine/frontend.h"
#include "platform/components.h"
#include "update/download.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace sonomorph {

/// Owned by the main window; main thread only.
class TDownloader : public QDialog {
    Q_OBJECT
  public:
    explicit TDownloader(QWidget* parent = nullptr);
    ~TDownloader() override;

    /// Downloads and installs the package at `address`; returns when it is installed,
    /// or the download failed or was cancelled. Keeps the windows responsive meanwhile.
    /// The caller looks for the component itself afterwards.
    void install(const std::string& address, const ComponentInfo& component);

    /// The package signing key (base64) used by Install.
    void setKey(std::string publicKey) { publicKey_ = std::move(publicKey); }

    QLabel* packageLabel() const { return package_; }
    QProgressBar* progressBar() const { return progress_; }
    QPushButton* cancelButton() const { return cancel_; }
    /// How the last Install ended.
    const InstallResult& lastResult() const { return result_; }

    /// Tests answer the error message instead of a person.
    std::function<void(const std::string& title, const std::string& text, MessageIcon)> messageHook;

  signals:
    /// Progress of the download in percent (tests watch it).
    void progressed(int percent);

  private:
    QLabel* package_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::atomic<bool> carryOn_{false};
    bool running_ = false;
    std::string publicKey_;
    std::string storeFile_;
    InstallResult result_;
};

}  // namespace sonomorph
