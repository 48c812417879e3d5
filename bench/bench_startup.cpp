// Start-up figures: time from process start until the shell is shown and the
// start-up loads are done (against the demo service), and peak memory, beside
// a bare Qt program that opens one window. Both run as child processes of
// this program, alternately, offscreen.
//
//   bench_startup [runs]      prints a table and the medians
#include "core/settings.h"
#include "host/desktop_services.h"
#include "host/main_window.h"
#include "support/demo_service.h"
#include "ui/app/app.h"
#include "ui/app/boot.h"
#include "ui/controls/loading.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

long peakKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

int childBare(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(1200, 800);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    std::printf("ready %ld\n", peakKiB());
    std::fflush(stdout);
    return 0;
}

int childApp(int argc, char *argv[]) {
    QApplication app(argc, argv);
    kirondo::Settings s = kirondo::Settings::current();
    s.apiBase = qEnvironmentVariable("BENCH_API_BASE");
    s.siteBase = qEnvironmentVariable("BENCH_SITE_BASE");
    s.apiKey = qEnvironmentVariable("BENCH_API_KEY");
    kirondo::Settings::setCurrent(s);
    kirondo::host::registerDesktopServices();
    kirondo::host::MainWindow window;
    window.applyFirstSize();
    window.show();
    kirondo::ui::App *root = nullptr;
    auto entry = [&]() -> QCoro::Task<> { root = co_await kirondo::ui::runApp(window.content()); }();
    QElapsedTimer since;
    since.start();
    // Ready: the boot screen switched to the shell after its four loads.
    while (!(root && root->frame()->boot()->ready())) {
        if (since.elapsed() > 60000) return 1;
        QTest::qWait(1);
    }
    const long readyKiB = peakKiB();
    std::printf("ready %ld\n", readyKiB);
    std::fflush(stdout);
    // Settled: the first section's screen has its first page (no spinner).
    auto busy = [&] {
        for (auto *sp : window.findChildren<kirondo::ui::Spinner *>())
            if (sp->isVisible()) return true;
        return false;
    };
    while (busy() && since.elapsed() < 60000)
        QTest::qWait(1);
    std::printf("settled %ld\n", peakKiB());
    std::fflush(stdout);
    return 0;
}

struct Run {
    double readyMs = 0, settledMs = 0;
    long readyKiB = 0, settledKiB = 0;
};

bool runChild(const QString &mode, const QProcessEnvironment &env, Run &out) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start(QCoreApplication::applicationFilePath(), {mode});
    QByteArray buf;
    bool ready = false;
    while (p.waitForReadyRead(60000) || p.bytesAvailable()) {
        buf += p.readAllStandardOutput();
        int nl;
        while ((nl = buf.indexOf('\n')) >= 0) {
            const QList<QByteArray> parts = buf.left(nl).split(' ');
            buf.remove(0, nl + 1);
            const double ms = t.nsecsElapsed() / 1e6;
            if (parts.value(0) == "ready") {
                out.readyMs = out.settledMs = ms;
                out.readyKiB = out.settledKiB = parts.value(1).toLong();
                ready = true;
            } else if (parts.value(0) == "settled") {
                out.settledMs = ms;
                out.settledKiB = parts.value(1).toLong();
            }
        }
        if (p.state() == QProcess::NotRunning) break;
    }
    p.waitForFinished(10000);
    return ready && p.exitCode() == 0;
}

template <typename T> T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc >= 2 && qstrcmp(argv[1], "--child-bare") == 0) return childBare(argc, argv);
    if (argc >= 2 && qstrcmp(argv[1], "--child-app") == 0) return childApp(argc, argv);

    QCoreApplication app(argc, argv);
    const int runs = argc >= 2 ? qMax(1, QByteArray(argv[1]).toInt()) : 5;
    kirondo::test::DemoServiceProcess demo;
    if (!demo.start()) {
        std::fprintf(stderr, "bench_startup: demo service: %s\n", qPrintable(demo.errorString()));
        return 1;
    }
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DOWNLOAD_DIR"), home.filePath(QStringLiteral("Downloads")));
    env.insert(QStringLiteral("BENCH_API_BASE"), demo.apiBase());
    env.insert(QStringLiteral("BENCH_SITE_BASE"), demo.baseUrl());
    env.insert(QStringLiteral("BENCH_API_KEY"), demo.apiKey());

    std::vector<double> bareMs, appMs, settledMs;
    std::vector<long> bareKiB, appKiB, settledKiB;
    std::printf("%-4s %12s %10s %12s %10s %14s %12s\n", "run", "bare ms", "bare KiB", "shell ms", "shell KiB",
                "settled ms", "settled KiB");
    for (int i = 0; i < runs; ++i) {
        Run bare, full;
        if (!runChild(QStringLiteral("--child-bare"), env, bare) ||
            !runChild(QStringLiteral("--child-app"), env, full)) {
            std::fprintf(stderr, "bench_startup: a child failed\n");
            return 1;
        }
        bareMs.push_back(bare.readyMs);
        bareKiB.push_back(bare.readyKiB);
        appMs.push_back(full.readyMs);
        appKiB.push_back(full.readyKiB);
        settledMs.push_back(full.settledMs);
        settledKiB.push_back(full.settledKiB);
        std::printf("%-4d %12.1f %10ld %12.1f %10ld %14.1f %12ld\n", i + 1, bare.readyMs, bare.readyKiB,
                    full.readyMs, full.readyKiB, full.settledMs, full.settledKiB);
    }
    const double b = median(bareMs), a = median(appMs), st = median(settledMs);
    const long bk = median(bareKiB), ak = median(appKiB), sk = median(settledKiB);
    std::printf("\nmedian: bare window %.1f ms, %.1f MiB peak\n", b, bk / 1024.0);
    std::printf("median: shell shown, start-up loads done %.1f ms (%.2fx bare), %.1f MiB peak (+%.1f MiB)\n",
                a, a / b, ak / 1024.0, (ak - bk) / 1024.0);
    std::printf("median: first screen loaded %.1f ms (%.2fx bare), %.1f MiB peak (+%.1f MiB)\n", st, st / b,
                sk / 1024.0, (sk - bk) / 1024.0);
    std::printf("goal: at most 3x the bare time and at most 40 MiB above its peak\n");
    return 0;
}
