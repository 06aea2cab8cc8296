#include "app/launcher_progress.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QVariantMap>
#include <algorithm>

namespace sonomorph {

TLauncherProgress::TLauncherProgress(QWidget* window, const QDBusConnection& bus, QObject* parent)
    : QObject(parent), window_(window) {
    if (!window_ || !bus.isConnected()) return;
    bus_ = bus;
    maximum_ = 100;
    // Only the resulting state goes out: a dock shows nothing until a job runs, and a
    // stale bar left by an earlier run that ended abnormally is cleared.
    state_ = kNormal;
    setShown(false);
}

TLauncherProgress::~TLauncherProgress() {
    if (active()) setState(kNone);
}

QString TLauncherProgress::objectPath() const {
    return QLatin1String(kPathPrefix) + QString::number(QCoreApplication::applicationPid());
}

void TLauncherProgress::setShown(bool shown) {
    if (!shown) {
        setState(kNone);
    } else if (state_ != kNormal) {
        setState(kNormal);
    }
    shown_ = shown;
}

void TLauncherProgress::setState(State state) {
    state_ = state;
    if (active()) update();
}

void TLauncherProgress::setPosition(int value) {
    if (!active()) return;
    position_ = value;
    update();
}

void TLauncherProgress::update() {
    // The signal carries the whole picture, so a dock that starts late is right at once.
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"),
                      static_cast<double>(std::clamp(position_, 0, maximum_)) / maximum_);
    properties.insert(QStringLiteral("progress-visible"), state_ != kNone);
    QDBusMessage signal = QDBusMessage::createSignal(objectPath(), QLatin1String(kInterface),
                                                     QStringLiteral("Update"));
    signal << QString::fromLatin1(kAppUri) << properties;
    // A dock that is gone or a bus that broke is not worth a message.
    bus_->send(signal);
}

}  // namespace sonomorph
