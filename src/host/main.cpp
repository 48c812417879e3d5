// Kirondo: the program. Opens the main window, registers the desktop
// services and starts the library.
#include "core/error.h"
#include "core/local_service.h"
#include "core/platform/services.h"
#include "core/settings.h"
#include "host/application_setup.h"
#include "host/desktop_services.h"
#include "host/main_window.h"
#include "host/single_instance.h"
#include "ui/app/app.h"
#include <QApplication>
#include <QCommandLineParser>
#include <QProcessEnvironment>
#include <QThreadPool>
#include <cstdio>

namespace {

QStringList rawArguments(int argc, char *argv[]) {
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

// Options the toolkit itself reads (and removes) when it starts: not ours to
// refuse. The first list takes a value.
const QStringList withValue = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",     "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "style",         "stylesheet", "session",
    "display",     "geometry",           "title",         "name"};
const QStringList flags = {"reverse", "widgetcount", "sync", "nograb", "dograb"};

QStringList withoutToolkitOptions(const QStringList &args) {
    QStringList out;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (i > 0 && a.startsWith(QLatin1Char('-'))) {
            QString name = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
            if (flags.contains(name)) continue;
            if (withValue.contains(name)) {
                ++i;
                continue;
            }
            if (const int eq = name.indexOf(QLatin1Char('=')); eq > 0 && withValue.contains(name.left(eq)))
                continue;
        }
        out << a;
    }
    return out;
}

} // namespace

int main(int argc, char *argv[]) {
    // The command line and the settings are checked before the toolkit needs a
    // display, so --help, --version and bad settings work everywhere.
    const QStringList args = withoutToolkitOptions(rawArguments(argc, argv));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Kirondo – Suchmaschine für Mediatheken"));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addOption({QStringLiteral("api-base"),
                      QStringLiteral("Address of the content service (https, path /v2); "
                                     "default from KIRONDO_API_BASE or the build."),
                      QStringLiteral("url")});
    parser.addOption(
        {QStringLiteral("api-key"),
         QStringLiteral("API key of the content service; default from KIRONDO_API_KEY or the build."),
         QStringLiteral("key")});
    parser.addOption(
        {QStringLiteral("filmlist"),
         QStringLiteral("A film list for Kirondo's own content service (a file or an https:// address); "
                        "may be given several times: first the full list, then difference lists. "
                        "Default from KIRONDO_FILMLIST (separated by spaces), else the public lists."),
         QStringLiteral("src")});
    parser.addOption({QStringLiteral("site-base"),
                      QStringLiteral("Address of the web site; default from KIRONDO_SITE_BASE or the build."),
                      QStringLiteral("url")});
    if (!parser.parse(args)) {
        std::fprintf(stderr, "kirondo: %s\nTry 'kirondo --help'.\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        QString text = parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), QStringLiteral("kirondo"));
        // The parser can list the toolkit's options only once the toolkit
        // runs, which needs a display; name the ones passed on to it here.
        if (parser.isSet(QStringLiteral("help-all"))) {
            text += QStringLiteral("\nQt toolkit options:\n");
            for (const QString &name : withValue)
                text += QStringLiteral("  -") + name + QStringLiteral(" <value>\n");
            for (const QString &name : flags)
                text += QStringLiteral("  -") + name + QLatin1Char('\n');
        }
        std::fputs(qPrintable(text), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("kirondo %s\n", KIRONDO_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "kirondo: unexpected argument '%s'\nTry 'kirondo --help'.\n",
                     qPrintable(parser.positionalArguments().first()));
        return 2;
    }
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    kirondo::Settings settings;
    try {
        settings = kirondo::Settings::resolve(args, env);
    } catch (const kirondo::Error &e) {
        std::fprintf(stderr, "kirondo: %s\n", qPrintable(e.message()));
        return 2;
    }
    kirondo::Settings::setCurrent(settings);
    // Without a content service of its own choosing, Kirondo starts its own
    // over the film lists named here (or the public ones).
    QStringList sources = parser.values(QStringLiteral("filmlist"));
    if (sources.isEmpty())
        sources = kirondo::LocalService::sourcesFromEnvironment(env.value(QStringLiteral("KIRONDO_FILMLIST")));
    if (settings.ownService()) {
        try {
            for (const QString &src : sources)
                kirondo::LocalService::checkSource(src);
        } catch (const kirondo::Error &e) {
            std::fprintf(stderr, "kirondo: --filmlist %s\n", qPrintable(e.message()));
            return 2;
        }
    }

    if (const QByteArray theme = kirondo::host::portalThemeFor(env, kirondo::host::portalThemeInstalled());
        !theme.isEmpty())
        qputenv("QT_QPA_PLATFORMTHEME", theme);
    QApplication app(argc, argv);
    // Work handed to the global pool (the font list read ahead) ends before
    // the application is taken down, whichever way main returns: the toolkit's
    // own wait for the pool comes only after its font database is gone.
    struct PoolDone {
        ~PoolDone() { QThreadPool::globalInstance()->waitForDone(); }
    } poolDone;
    kirondo::host::prepareApplication(app);

    // A second start raises the first window instead of opening another.
    kirondo::host::SingleInstance instance;
    if (!instance.claim()) {
        std::fprintf(stderr, instance.reachedOther() ? "kirondo: Kirondo is already running; its window was raised\n"
                                                     : "kirondo: Kirondo is already running\n");
        return 0;
    }

    kirondo::host::registerDesktopServices();

    std::unique_ptr<kirondo::LocalService> service;
    if (settings.ownService()) {
        kirondo::LocalService::Options options;
        options.sources = sources;
        if (const QString db = env.value(QStringLiteral("KIRONDO_FILMLIST_DB")); !db.isEmpty())
            options.dbPath = db;
        service = std::make_unique<kirondo::LocalService>(options);
        kirondo::followLocalService(*service, settings);
        kirondo::LocalService::setCurrent(service.get());
        service->start();
    }

    kirondo::host::MainWindow window;
    kirondo::host::showMainWindow(window);
    QObject::connect(&instance, &kirondo::host::SingleInstance::raiseRequested, &window, [&window] {
        if (window.isMinimized()) window.showNormal();
        window.show();
        window.raise();
        window.activateWindow();
    });
    // The library's entry; the root view it builds stays inside the window.
    auto entry = kirondo::ui::runApp(window.content());
    const int code = app.exec();
    if (service) service->stop();
    // Preference writes still on their way reach the disk before the end.
    kirondo::platform::setPreferenceStore(nullptr);
    return code;
}
