// The desktop program's start as main.cpp does it, up to the main window's first
// exposure. Prints one line: milliseconds from the start time given (nanoseconds of the
// realtime clock, taken by the launching script just before it started this program;
// without it, the process's start time from /proc, in 10 ms steps) to the first
// exposure, then the same figure at each step before it (main entered, toolkit started,
// engine started, window made). Run by bench/startup_bench.sh.
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "app/main_form.h"
#include "engine/startup.h"

namespace {

double nowMs(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

/// Milliseconds since the process started, by the kernel's start time (field 22 of
/// /proc/self/stat, in clock ticks since boot).
double sinceProcessStart() {
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces; the fields after it are counted from its ')'.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    const double ticks = std::strtod(field.c_str(), nullptr);
    return nowMs(CLOCK_BOOTTIME) - ticks * 1e3 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

/// Milliseconds since the start, by the launcher's time when given.
double sinceStart(double startedMs) {
    return startedMs < 0 ? sinceProcessStart() : nowMs(CLOCK_REALTIME) - startedMs;
}

/// Prints the times at the window's first exposure and ends the event loop.
class FirstExpose : public QObject {
  public:
    FirstExpose(double startedMs, std::string phases)
        : startedMs_(startedMs), phases_(std::move(phases)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && !seen_ &&
            static_cast<QWindow*>(watched)->isExposed()) {
            seen_ = true;
            std::printf("%.0f %s\n", sinceStart(startedMs_), phases_.c_str());
            QTimer::singleShot(0, qApp, [] { QApplication::exit(0); });
        }
        return false;
    }

  private:
    double startedMs_;
    std::string phases_;
    bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    const double startedMs = argc > 1 ? std::strtod(argv[1], nullptr) / 1e6 : -1;
    std::string phases;
    const auto mark = [&](const char* name) {
        phases += std::string(phases.empty() ? "" : " ") + name + "=" +
                  std::to_string(static_cast<long>(sinceStart(startedMs) + 0.5));
    };
    mark("main");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brindlecap Sonomorph"));
    QApplication::setApplicationDisplayName(sonomorph::Tmainform::versionText());
    mark("application");
    sonomorph::startEngine();
    mark("engine");
    sonomorph::Tmainform form;
    mark("window");
    form.winId();  // makes the native window, so that its first exposure is seen
    FirstExpose watch(startedMs, phases);
    form.windowHandle()->installEventFilter(&watch);
    form.show();
    // Never exposed: no figure.
    QTimer::singleShot(10000, &form, [] { QApplication::exit(1); });
    return QApplication::exec();
}
