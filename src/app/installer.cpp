/*
 * Runs one component download at a time inside the Install-on-demand window. install shows the
 * window application-modal and starts downloadAndInstall on a QThread. It then runs a local event
 * loop until the worker posts quit, so the caller gets a call that returns only when the work is
 * done while the windows keep repainting. Progress reaches the bar as queued progressed signals,
 * and Cancel clears the shared atomic carryOn_ that the download reads. When the call ends, the
 * result is kept for lastResult and failures are reported through messageHook or a message box.
 */
#include "app/installer.h"

#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

#include "app/net_fetcher.h"
#include "platform/registry.h"
#include "update/pad_file.h"

namespace sonomorph {

TDownloader::TDownloader(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      storeFile_(RegistryStore::defaultFileName()) {
    setObjectName(QStringLiteral("Downloader"));
    setWindowTitle(QStringLiteral("Install-on-demand"));
    setFixedSize(354, 144);

    auto* icon = new QLabel(this);
    // The icon is the style's standard down arrow, drawn at 32 by 32 pixels.
    icon->setPixmap(style()->standardIcon(QStyle::SP_ArrowDown).pixmap(32, 32));
    auto* caption = new QLabel(QStringLiteral("Downloading package:"), this);
    package_ = new QLabel(this);
    package_->setObjectName(QStringLiteral("package"));
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancel"));

    auto* texts = new QVBoxLayout;
    texts->addWidget(caption);
    texts->addWidget(package_);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto* panel = new QHBoxLayout;
    panel->addStretch(1);
    panel->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(progress_);
    layout->addLayout(panel);

    // Cancel stops the download after its current block.
    connect(cancel_, &QPushButton::clicked, this, [this] { carryOn_ = false; });
    connect(this, &TDownloader::progressed, progress_, &QProgressBar::setValue);
}

// Clearing the flag lets a download that is still running see that it should stop at its next
// check.
TDownloader::~TDownloader() { carryOn_ = false; }

void TDownloader::install(const std::string& address, const ComponentInfo& component) {
    // A second call made while one is running returns at once and installs nothing. The nested
    // event loop below makes such a call possible.
    if (running_) return;
    running_ = true;
    package_->setText(
        QString::fromUtf8(component.title.data(), static_cast<int>(component.title.size())));
    progress_->setValue(0);
    // The window is centred over its owner window when it has one.
    if (auto* owner = parentWidget()) move(owner->geometry().center() - rect().center());
    // Other windows wait while a reader is being built around this download.
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();

    carryOn_ = true;
    // The request is copied into the worker lambda, so a setKey call made during the download does
    // not change it.
    const PackageRequest request{address, component, publicKey_, storeFile_};
    QEventLoop loop;
    // The QPointer lets queued progress calls do nothing if the window was destroyed before they
    // run.
    QPointer<TDownloader> self(this);
    InstallResult result;
    // result and loop are captured by reference. They stay alive long enough because
    // worker->wait() runs before install returns.
    QThread* worker = QThread::create([this, self, request, &result, &loop] {
        TNetFetcher fetcher;
        result = downloadAndInstall(
            fetcher, request,
            [this, self](int percent) {
                QMetaObject::invokeMethod(
                    this,
                    [self, percent] {
                        if (self) emit self->progressed(percent);
                    },
                    Qt::QueuedConnection);
            },
            carryOn_);
        // The queued quit is delivered on the loop's thread. If it is posted before exec starts,
        // it is still handled once exec runs.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    worker->start();
    loop.exec();
    // The loop can end before the thread function has fully returned. Waiting makes sure the
    // thread has finished before it is deleted and before result is copied.
    worker->wait();
    delete worker;
    result_ = result;

    // A missing update plug-in reads like any missing component.
    std::string problem;
    // Only these two outcomes produce a message. Every other outcome, a cancel included, is silent
    // here and is left to lastResult.
    if (result_.outcome == InstallOutcome::ReadFailed) problem = kUnableToDownloadPackage;
    if (result_.outcome == InstallOutcome::Unavailable) problem = result_.error;
    if (!problem.empty()) {
        if (messageHook) {
            messageHook("Error!", problem, MessageIcon::Error);
        } else {
            QMessageBox::critical(this, QStringLiteral("Error!"), QString::fromStdString(problem));
        }
    }
    // The window is hidden, not destroyed, so the next install reuses it. Clearing running_ lets a
    // new call start.
    hide();
    running_ = false;
}

}  // namespace sonomorph
