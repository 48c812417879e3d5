// kirondo-service: Kirondo's content API served from the public film list.
#include "service/command_line.h"
#include "service/server.h"
#include "service/updater.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QNetworkProxyFactory>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace kirondo::service;

namespace {

// The self-pipe: a signal handler may only write a byte; the event loop reads
// it and ends the service in order.
int g_signalPipe[2] = {-1, -1};

void onSignal(int number) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

bool catchStopSignals() {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        if (::sigaction(number, &action, nullptr) != 0) return false;
    return true;
}

const char *signalName(int number) {
    switch (number) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kirondo-service"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KIRONDO_VERSION));
    // The film list download goes through the desktop's (and the environment's) proxies.
    QNetworkProxyFactory::setUseSystemConfiguration(true);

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

    // One service per index, for its whole life and before the index is
    // touched. A lock left by a process that no longer runs is taken over;
    // age alone never makes it stale (the service runs for days).
    const QString folder = QFileInfo(cl.dbPath).absolutePath();
    if (!cl.sources.isEmpty()) QDir().mkpath(folder);
    std::unique_ptr<QLockFile> lock;
    // An index in a folder this process cannot write (a shared or packaged
    // one) is served as it is: nothing there can change, so no lock is needed.
    const bool readOnly = cl.sources.isEmpty() && QFileInfo(folder).isDir() &&
                          ::access(QFile::encodeName(folder).constData(), W_OK) != 0;
    if (readOnly) {
        std::fprintf(stderr,
                     "kirondo-service: %s cannot be written here: served read-only, views and ratings are "
                     "not kept\n",
                     qPrintable(folder));
    } else if (QFileInfo(folder).isDir()) {
        lock = std::make_unique<QLockFile>(cl.dbPath + QStringLiteral(".lock"));
        lock->setStaleLockTime(0);
        if (!lock->tryLock(0)) {
            if (lock->error() == QLockFile::LockFailedError) {
                qint64 pid = 0;
                lock->getLockInfo(&pid, nullptr, nullptr);
                std::fprintf(
                    stderr,
                    "kirondo-service: the index %s is in use by another kirondo-service (process %lld)\n",
                    qPrintable(cl.dbPath), static_cast<long long>(pid));
                return kExitLocked;
            }
            std::fprintf(stderr, "kirondo-service: cannot create the lock file %s.lock\n",
                         qPrintable(cl.dbPath));
            return kExitFailure;
        }
    }

    // Connections are open files: take all the system allows this process
    // (the server keeps its connections below it).
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 65536);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    if (!catchStopSignals()) {
        std::fprintf(stderr, "kirondo-service: cannot set up the signal handlers\n");
        return kExitFailure;
    }

    IndexProvider provider;
    ServerOptions serverOptions;
    serverOptions.apiKey = cl.apiKey;
    serverOptions.workers = cl.workers;
    serverOptions.publicUrl = cl.publicUrl;
    // Pictures live beside the index; a read-only index keeps them in the cache folder.
    if (cl.pictureCacheMb > 0)
        serverOptions.pictures.cacheFolder =
            readOnly ? QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                           QStringLiteral("/Kirondo/pictures")
                     : cl.dbPath + QStringLiteral(".pictures");
    serverOptions.pictures.cacheBytes = qint64(cl.pictureCacheMb) * 1024 * 1024;
    serverOptions.pictures.allowLoopback = cl.picturesFromLoopback;
    // For measuring every programme day as a first request (bench/service.sh).
    if (qEnvironmentVariable("KIRONDO_SERVICE_ANSWER_CACHE") == QLatin1String("0"))
        serverOptions.answerCacheBytes = 0;
    Server server(serverOptions, provider);

    Updater::Options updaterOptions;
    updaterOptions.dbPath = cl.dbPath;
    updaterOptions.sources = cl.sources;
    updaterOptions.refreshHours = cl.refreshHours;
    updaterOptions.quiet = cl.quiet;
    Updater updater(updaterOptions, provider);
    server.setStatus([&updater] { return updater.status(); });

    QSocketNotifier stopSignals(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopSignals, &QSocketNotifier::activated, &app, [&] {
        unsigned char number = 0;
        if (::read(g_signalPipe[0], &number, 1) != 1) return;
        stopSignals.setEnabled(false);
        if (!cl.quiet) std::fprintf(stderr, "kirondo-service: %s, stopping\n", signalName(number));
        updater.stop();
        QCoreApplication::quit();
    });

    if (!server.listen(cl.address, cl.port)) {
        std::fprintf(stderr, "kirondo-service: cannot listen on %s:%u: %s\n",
                     qPrintable(cl.address.toString()), unsigned(cl.port), qPrintable(server.errorString()));
        return kExitFailure;
    }
    if (const kirondo::Result<void> started = updater.start(); !started) {
        std::fprintf(stderr, "kirondo-service: %s\n", qPrintable(started.error()));
        return kExitFailure;
    }
    const QString host = cl.address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(cl.address.toString())
                             : cl.address.toString();
    std::printf("listening on http://%s:%u\n", qPrintable(host), unsigned(server.port()));
    std::fflush(stdout);
    return app.exec();
}
