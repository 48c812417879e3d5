// kirondo-demo-service: a local stand-in for the content service and the web
// site, with a fictional German catalogue. Listens on 127.0.0.1 only.
#include "demo_server.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <cstdio>

namespace {

// The demo's own key: 70 letters and digits with one "!", like a real one.
constexpr char kDefaultApiKey[] = "KirondoDemoSchluessel!NurFuerLokaleTests2026x7Qm2VxR9tLp4WzN8cY3hJf6Bs";
// sizeof also counts the closing null byte, so the text is one shorter than the array; a key
// edited to another length stops the build here.
static_assert(sizeof(kDefaultApiKey) - 1 == 70);

constexpr int kDefaultThrottleKBps = 2000;

// Returns exit code 2 instead of ending the process, so main() can report an error and stop in one
// return statement.
int fail(const QString &message) {
    std::fprintf(stderr, "kirondo-demo-service: %s\n", qPrintable(message));
    return 2;
}

// Filled in main() from the return value of qInstallMessageHandler(). It is still null if a
// message arrives between that installation and the assignment, so messageFilter() tests it before
// the call.
QtMessageHandler previousHandler = nullptr;

// The offscreen platform warns about a missing runtime folder, which a server
// that only draws pictures does not need.
void messageFilter(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    // Type and prefix must both match; a critical message with the same prefix still goes to the
    // earlier handler.
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths:"))) return;
    if (previousHandler) previousHandler(type, context, message);
}

// Accepts 1 to 1024 characters from 0x21 to 0x7E, the visible ASCII range. A "!" (0x21) passes,
// while a blank (0x20), a tab, DEL (0x7F) or an umlaut rejects the whole key.
bool validKey(const QString &key) {
    if (key.isEmpty() || key.size() > 1024) return false;
    for (const QChar c : key)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F) return false;
    return true;
}

} // namespace

int main(int argc, char *argv[]) {
    // Pictures are drawn with fonts, which need a GUI application; the
    // offscreen platform needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Both variables have to be set before the QGuiApplication is constructed, since the platform
    // plugin is chosen there. They replace values from the caller's environment.
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    previousHandler = qInstallMessageHandler(messageFilter);
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kirondo-demo-service"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KIRONDO_DEMO_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Local demo of the Kirondo content service and web site: the content API under /v2, "
                       "/app_config.json, /rating, pictures under /thumbs and video files under /media. "
                       "Prints \"listening on http://127.0.0.1:PORT\" once it is ready."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOpt(QStringLiteral("port"),
                                     QStringLiteral("Port to listen on (0: any free port)."),
                                     QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption hostOpt(QStringLiteral("host"),
                                     QStringLiteral("Address to listen on; only 127.0.0.1."),
                                     QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption keyOpt(
        QStringLiteral("api-key"),
        QStringLiteral("API key that every /v2 request must carry in its apikey header "
                       "(default: $KIRONDO_DEMO_API_KEY, else the built-in demo key)."),
        QStringLiteral("KEY"));
    const QCommandLineOption throttleOpt(
        QStringLiteral("throttle-kbps"),
        QStringLiteral("Speed limit of each video download in kilobytes per second (0: unlimited)."),
        QStringLiteral("N"), QString::number(kDefaultThrottleKBps));
    const QCommandLineOption latencyOpt(QStringLiteral("latency-ms"),
                                        QStringLiteral("Delay before every /v2 answer, in milliseconds."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption verboseOpt(QStringLiteral("verbose"),
                                        QStringLiteral("Log each request (method, path, status) to stderr."));
    parser.addOptions({portOpt, hostOpt, keyOpt, throttleOpt, latencyOpt, verboseOpt});
    // Ends the process itself for --help, --version and unknown options, so the checks below see
    // only options declared above.
    parser.process(app);

    bool ok = false;
    const int port = parser.value(portOpt).toInt(&ok);
    // The range is tested before the cast to quint16: 65536 would wrap to 0, which means any free
    // port.
    if (!ok || port < 0 || port > 65535)
        return fail(QStringLiteral("--port must be a number from 0 to 65535"));
    const QString host = parser.value(hostOpt);
    if (host != QLatin1String("127.0.0.1") && host != QLatin1String("localhost"))
        return fail(QStringLiteral("--host: only 127.0.0.1 is supported"));

    kirondo::demo::ServerOptions options;
    // The command line wins over the environment. An explicitly empty --api-key therefore skips
    // the environment and ends at the built-in key.
    options.apiKey =
        parser.isSet(keyOpt) ? parser.value(keyOpt) : qEnvironmentVariable("KIRONDO_DEMO_API_KEY");
    if (options.apiKey.isEmpty()) options.apiKey = QString::fromLatin1(kDefaultApiKey);
    if (!validKey(options.apiKey))
        return fail(QStringLiteral("the API key must be printable ASCII without blanks"));
    options.throttleKBps = parser.value(throttleOpt).toInt(&ok);
    if (!ok || options.throttleKBps < 0) return fail(QStringLiteral("--throttle-kbps must be 0 or more"));
    options.latencyMs = parser.value(latencyOpt).toInt(&ok);
    if (!ok || options.latencyMs < 0 || options.latencyMs > 600000)
        return fail(QStringLiteral("--latency-ms must be from 0 to 600000"));
    options.verbose = parser.isSet(verboseOpt);

    kirondo::demo::DemoServer server(options);
    if (!server.listen(quint16(port)))
        return fail(QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(port).arg(server.errorString()));

    // Asked for only after listen() has succeeded, because with --port 0 the system picks the
    // number while binding.
    std::printf("listening on %s\n", qPrintable(server.baseUrl()));
    // Into a pipe stdout is fully buffered, so without the flush a script waiting for this line
    // would not see it while the server runs.
    std::fflush(stdout);
    return app.exec();
}
