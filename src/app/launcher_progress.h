#pragma once
// Progress on the program's launcher or dock entry: the Unity LauncherEntry D-Bus signal,
// honoured by the GNOME and KDE Plasma docks.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <optional>

class QWidget;

namespace sonomorph {

/// Mirrors the job's overall progress on the desktop's entry of this program. Active only
/// when a window is given and the bus is connected; otherwise every call just remembers
/// its value. Main thread only.
class TLauncherProgress : public QObject {
    Q_OBJECT
  public:
    enum State { kNone = 0, kIndeterminate = 1, kNormal = 2, kError = 3, kPaused = 4 };

    static constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
    static constexpr const char* kPathPrefix = "/com/canonical/unity/launcherentry/";
    static constexpr const char* kAppUri = "application://io.github.sonomorph.Sonomorph.desktop";

    /// `window` is the window whose entry shows the progress; none keeps the object
    /// inactive. The desktop's entry starts with its progress hidden.
    explicit TLauncherProgress(QWidget* window,
                               const QDBusConnection& bus = QDBusConnection::sessionBus(),
                               QObject* parent = nullptr);
    /// Hides the progress again when active.
    ~TLauncherProgress() override;

    /// false: state None; true: state Normal unless it already is.
    void setShown(bool shown);
    void setState(State state);
    /// Position out of maximum() (100).
    void setPosition(int value);

    bool active() const { return bus_.has_value(); }
    bool shown() const { return shown_; }
    State state() const { return state_; }
    int position() const { return position_; }
    int maximum() const { return maximum_; }
    /// Object path the signals are sent from: the prefix and this process's id.
    QString objectPath() const;

  private:
    void update();

    QWidget* window_ = nullptr;
    int maximum_ = 100;
    int position_ = 0;
    State state_ = kNone;
    bool shown_ = false;
    std::optional<QDBusConnection> bus_;
};

}  // namespace sonomorph
