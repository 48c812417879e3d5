// Kirondo: the program. Opens the main window, registers the desktop
// services and starts the library.
#include "core/error.h"
#include "core/settings.h"
#include "host/desktop_services.h"
#include "host/main_window.h"
#include "ui/app/app.h"
#include <QApplication>
#include <QCommandLineParser>
#include <QProcessEnvironment>
#include <cstdio>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kirondo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kirondo"));
    QApplication::setApplicationVersion(QStringLiteral(KIRONDO_VERSION));
    QApplication::setOrganizationName(QStringLiteral("kirondo"));
    QApplication::setDesktopFileName(QStringLiteral("kirondo"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Kirondo – Suchmaschine für Mediatheken"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("api-base"), QStringLiteral("Address of the content service (https, path /v2)."),
                      QStringLiteral("url")});
    parser.addOption({QStringLiteral("api-key"), QStringLiteral("API key of the content service."),
                      QStringLiteral("key")});
    parser.addOption({QStringLiteral("site-base"), QStringLiteral("Address of the web site."), QStringLiteral("url")});
    // --help and --version print and exit here; unknown options end with a message.
    parser.process(app);

    try {
        kirondo::Settings::setCurrent(
            kirondo::Settings::resolve(QApplication::arguments(), QProcessEnvironment::systemEnvironment()));
    } catch (const kirondo::Error &e) {
        std::fprintf(stderr, "kirondo: %s\n", qPrintable(e.message()));
        return 2;
    }

    kirondo::host::registerDesktopServices();

    kirondo::host::MainWindow window;
    window.applyFirstSize();
    window.show();
    // The library's entry; its result (the root view) stays inside the window.
    auto entry = kirondo::ui::runApp(window.content());
    Q_UNUSED(entry);
    return app.exec();
}
