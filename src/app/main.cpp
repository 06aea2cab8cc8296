// sonomorph: the desktop program.
#include <QApplication>
#include <QTimer>

#include "app/main_form.h"
#include "engine/startup.h"
#include "platform/temp_files.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // A session's end or a kill from a terminal leaves no half-written output behind.
    sonomorph::removetemporariesonsignals();
    QApplication::setApplicationName(QStringLiteral("Brindlecap Sonomorph"));
    // The window's caption is the display name itself, so it is not repeated after it.
    QApplication::setApplicationDisplayName(sonomorph::Tmainform::versionText());
    QApplication::setDesktopFileName(QStringLiteral("io.github.sonomorph.Sonomorph"));

    // The decoder components ship beside the program; register them on first start.
    sonomorph::startEngine();
    sonomorph::Tmainform form;
    form.show();
    const QStringList args = app.arguments().mid(1);
    QTimer::singleShot(0, &form, [&form, args] { form.processcommandline(args); });
    const int rc = app.exec();
    return form.exitCode().value_or(rc);
}
