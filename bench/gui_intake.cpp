// The desktop program takes one folder (and its subfolders) into its list, as from its
// command line. Prints one line: entries, seconds, the longest the window went without
// handling events (ms), peak RSS (MB). Run offscreen by bench/scale_bench.sh.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "app/main_form.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: gui_intake FOLDER\n");
        return 2;
    }
    sonomorph::Tmainform form;
    form.hooks().message = [](const std::string&, const std::string&, sonomorph::MessageIcon) {};
    form.hooks().scanSubfolders = [](const std::vector<std::string>&) { return 1; };
    form.show();

    // A timer due every 5 ms measures how long the event loop was kept from it.
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longest = std::max(longest, sinceTick.restart()); });
    QElapsedTimer clock;
    QTimer::singleShot(0, &form, [&] {
        sinceTick.start();
        ticker.start();
        clock.start();
        form.processcommandline({QString::fromLocal8Bit(argv[1])});
        // Rows the view has not shown yet are part of taking the files in.
        QApplication::processEvents();
        const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
        ticker.stop();
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        std::printf("%zu %.2f %lld %.1f\n", form.list().size(), seconds,
                    static_cast<long long>(longest), static_cast<double>(usage.ru_maxrss) / 1024.0);
        QApplication::exit(0);
    });
    return QApplication::exec();
}
