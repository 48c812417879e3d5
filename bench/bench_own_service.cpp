// Start figures of the program with its own content service over a film list
// served from loopback: first start (download and import) and a later start
// (index already there) until the shell is shown, with the peak and the
// settled memory of program and service together. Each start is a child
// process that runs the program's own start path offscreen.
//
//   bench_own_service URL [runs]     URL: the list on a loopback server
#include "core/local_service.h"
#include "core/settings.h"
#include "host/desktop_services.h"
#include "host/main_window.h"
#include "ui/app/app.h"
#include "ui/app/boot.h"
#include "ui/controls/loading.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>

namespace {

// A /proc/PID/status value in KiB ("VmHWM", "VmRSS").
long statusKiB(qint64 pid, const char *field) {
    // A pid of 0 selects this process itself. A file that can't be opened, or a field that isn't
    // in it, gives -1, which the table would print as -0.0 MiB.
    QFile f(pid ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    // The colon is part of the key, so a name can't match a longer field that merely begins with
    // it.
    const QByteArray key = QByteArray(field) + ':';
    // For "VmHWM:   20480 kB" the text after the key is trimmed to "20480 kB", and its first word
    // gives 20480.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Takes the list URL from argv[2] and the index path from argv[3]. It reports to runChild through
// two lines on standard output, "ready" and "settled", and through its exit code.
int child(int argc, char *argv[]) {
    QApplication app(argc, argv);
    const QString url = QString::fromLocal8Bit(argv[2]);
    const QString db = QString::fromLocal8Bit(argv[3]);
    kirondo::host::registerDesktopServices();
    kirondo::LocalService::Options o;
    o.program = QStringLiteral(KIRONDO_SERVICE);
    o.sources = {url};
    o.dbPath = db;
    kirondo::LocalService service(o);
    kirondo::followLocalService(service, kirondo::Settings::current());
    kirondo::LocalService::setCurrent(&service);
    service.start();
    kirondo::host::MainWindow window;
    window.applyFirstSize();
    window.show();
    kirondo::ui::App *root = nullptr;
    auto entry = [&]() -> QCoro::Task<> { root = co_await kirondo::ui::runApp(window.content()); }();
    QElapsedTimer since;
    since.start();
    // root stays null until runApp has delivered the app, so it is tested before anything is
    // reached through it.
    while (!(root && root->frame()->boot()->ready())) {
        // Ten minutes without a shell, or the boot frame showing view 3, ends the child with code
        // 1, which runChild reports as a failed start.
        if (since.elapsed() > 600000 || (root && root->frame()->boot()->shownView() == 3)) return 1;
        // qWait runs the event loop, without which neither the window nor the coroutine would get
        // any further. Its 5 ms step is also the grain of the measured time.
        QTest::qWait(5);
    }
    const qint64 svc = service.processId();
    std::printf("ready %ld %ld\n", statusKiB(0, "VmHWM"), statusKiB(svc, "VmHWM"));
    // Standard output is a pipe here and so buffered in blocks: unflushed, this line would arrive
    // together with the next one, and the parent would time the settled state instead of the
    // shell.
    std::fflush(stdout);
    // Settled: the first screen has its first page, and a background fetch
    // of the list (a later start) is over.
    auto busy = [&] {
        // The spinners are looked up again at each poll, as screens may create or remove them
        // meanwhile. Hidden ones don't count.
        for (auto *sp : window.findChildren<kirondo::ui::Spinner *>())
            if (sp->isVisible()) return true;
        return service.status().state == QLatin1String("importing");
    };
    // The limit runs on the same clock as the first wait, so both share the ten minutes. Running
    // out here is no failure: the figures are taken as they stand.
    while (busy() && since.elapsed() < 600000)
        QTest::qWait(5);
    QTest::qWait(500);
    // runChild reads these by position: resident memory of program and service, then the peak of
    // each.
    std::printf("settled %ld %ld %ld %ld\n", statusKiB(0, "VmRSS"), statusKiB(svc, "VmRSS"),
                statusKiB(0, "VmHWM"), statusKiB(svc, "VmHWM"));
    std::fflush(stdout);
    // Stopped only after the last reading, because the service's /proc entry goes away with its
    // process.
    service.stop();
    return 0;
}

struct Run {
    // Milliseconds on the parent's clock; the memory fields below are in KiB, as the child sends
    // them.
    double readyMs = 0;
    long programPeak = 0, servicePeak = 0, programRss = 0, serviceRss = 0, programPeakAfter = 0,
         servicePeakAfter = 0;
};

// True only if both lines arrived and the child exited with 0; otherwise out may be filled in
// part.
bool runChild(const QStringList &args, const QProcessEnvironment &env, Run &out) {
    QProcess p;
    p.setProcessEnvironment(env);
    // Errors of the child go straight to the terminal, which leaves its standard output to the
    // lines parsed below.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    // Started before the process is, so loading the program and its libraries counts towards
    // readyMs.
    t.start();
    p.start(QCoreApplication::applicationFilePath(), args);
    QByteArray buf;
    bool ready = false, settled = false;
    // The wait also returns false once the child has ended; bytesAvailable() then still lets
    // output that is left over be read.
    while (p.waitForReadyRead(600000) || p.bytesAvailable()) {
        buf += p.readAllStandardOutput();
        int nl;
        // A read can end anywhere. From "ready 10 20\nsett" the first line is handled and "sett"
        // stays in buf until the rest arrives.
        while ((nl = buf.indexOf('\n')) >= 0) {
            const QList<QByteArray> f = buf.left(nl).split(' ');
            buf.remove(0, nl + 1);
            if (f.value(0) == "ready") {
                out.readyMs = t.nsecsElapsed() / 1e6;
                out.programPeak = f.value(1).toLong();
                out.servicePeak = f.value(2).toLong();
                ready = true;
            } else if (f.value(0) == "settled") {
                out.programRss = f.value(1).toLong();
                out.serviceRss = f.value(2).toLong();
                out.programPeakAfter = f.value(3).toLong();
                out.servicePeakAfter = f.value(4).toLong();
                settled = true;
            }
        }
        if (p.state() == QProcess::NotRunning) break;
    }
    p.waitForFinished(30000);
    return ready && settled && p.exitCode() == 0;
}

// Turns KiB into MiB. The two peaks are added although the processes may reach them at different
// moments, so the sum is an upper bound of what both used at once.
void print(const char *what, const Run &r) {
    std::printf("%-14s %10.0f %12.1f %12.1f %12.1f %8.1f+%-8.1f %12.1f\n", what, r.readyMs,
                r.programPeak / 1024.0, r.servicePeak / 1024.0, (r.programPeak + r.servicePeak) / 1024.0,
                r.programRss / 1024.0, r.serviceRss / 1024.0,
                (std::max(r.programPeakAfter, r.programPeak) + std::max(r.servicePeakAfter, r.servicePeak)) /
                    1024.0);
}

} // namespace

int main(int argc, char *argv[]) {
    // Branches off before the QCoreApplication below exists, since a process may have only one
    // application object and the child makes a QApplication.
    if (argc >= 4 && qstrcmp(argv[1], "--child") == 0) return child(argc, argv);
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_own_service URL [runs]\n");
        return 2;
    }
    const QString url = QString::fromLocal8Bit(argv[1]);
    // Text that is no number converts to 0, so "abc", "0" and "-3" all mean one run.
    const int runs = argc >= 3 ? qMax(1, QByteArray(argv[2]).toInt()) : 1;
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The children get a temporary home, so they don't use the user's own settings. All runs share
    // it; only the index path changes from run to run.
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DOWNLOAD_DIR"), home.filePath(QStringLiteral("Downloads")));
    std::printf("%-14s %10s %12s %12s %12s %17s %12s\n", "start", "shell ms", "prog MiB", "svc MiB",
                "peak MiB", "after MiB (p+s)", "peak* MiB");
    for (int i = 0; i < runs; ++i) {
        // A path of its own for each run: the first start finds no index there, and the later
        // start is given the same path and finds the one just built.
        const QString db = home.filePath(QStringLiteral("index-%1/filmlist.sqlite").arg(i));
        Run first, second;
        if (!runChild({QStringLiteral("--child"), url, db}, env, first)) {
            std::fprintf(stderr, "bench_own_service: the first start failed\n");
            return 1;
        }
        print("first", first);
        if (!runChild({QStringLiteral("--child"), url, db}, env, second)) {
            std::fprintf(stderr, "bench_own_service: the later start failed\n");
            return 1;
        }
        print("later", second);
    }
    std::printf("shell ms: process start until the shell shows; peak: highest resident memory of program "
                "and service until then, added; after: resident memory of both once the first screen is "
                "loaded and any background fetch is over; peak*: highest of both over the whole run\n");
    return 0;
}
