// kirondo-service: Kirondo's content API served from the public film list.
#include "service/command_line.h"
#include "service/server.h"
#include "service/updater.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <cstdio>

using namespace kirondo::service;

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kirondo-service"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KIRONDO_VERSION));

    CommandLine cl;
    QString message;
    switch (parseCommandLine(QCoreApplication::arguments(), QProcessEnvironment::systemEnvironment(), &cl,
                             &message)) {
    case ParseOutcome::help:
        std::fputs(qPrintable(helpText()), stdout);
        return kExitOk;
    case ParseOutcome::version:
        std::printf("kirondo-service %s\n", KIRONDO_VERSION);
        return kExitOk;
    case ParseOutcome::error:
        std::fprintf(stderr, "kirondo-service: %s\nTry 'kirondo-service --help'.\n", qPrintable(message));
        return kExitUsage;
    case ParseOutcome::run:
        break;
    }
    if (!cl.warning.isEmpty()) std::fprintf(stderr, "kirondo-service: warning: %s\n", qPrintable(cl.warning));

    IndexProvider provider;
    ServerOptions serverOptions;
    serverOptions.apiKey = cl.apiKey;
    serverOptions.workers = cl.workers;
    Server server(serverOptions, provider);

    Updater::Options updaterOptions;
    updaterOptions.dbPath = cl.dbPath;
    updaterOptions.sources = cl.sources;
    updaterOptions.refreshHours = cl.refreshHours;
    updaterOptions.quiet = cl.quiet;
    Updater updater(updaterOptions, provider);
    server.setStatus([&updater] { return updater.status(); });

    if (!server.listen(cl.address, cl.port)) {
        std::fprintf(stderr, "kirondo-service: cannot listen on %s:%u: %s\n",
                     qPrintable(cl.address.toString()), unsigned(cl.port), qPrintable(server.errorString()));
        return kExitFailure;
    }
    QString error;
    if (!updater.start(&error)) {
        std::fprintf(stderr, "kirondo-service: %s\n", qPrintable(error));
        return kExitFailure;
    }
    const QString host = cl.address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(cl.address.toString())
                             : cl.address.toString();
    std::printf("listening on http://%s:%u\n", qPrintable(host), unsigned(server.port()));
    std::fflush(stdout);
    return app.exec();
}
