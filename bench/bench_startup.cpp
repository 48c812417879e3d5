// Start-up figures: time from process start until the start-up loads are done
// and the shell is painted in the window (against the demo service, not the program's own
// content service), and peak memory, beside a bare Qt program that opens one
// window. Both run as child processes of this program, alternately, on two
// platforms: offscreen and a real X server (an Xvfb this program starts).
//
//   bench_startup [runs] [--offscreen-only | --x11-only] [--marks]
//                 [--first-start] [--latency-ms N]
//
// Prints one line per run and the medians, each as a ratio to the bare window
// on the same platform. Each child takes its own time when its first paint
// (the bare window's, the shell's) goes to the screen, with the CPU time of
// its main thread, which a loaded machine disturbs less than the wall time.
// --marks adds the median time of each step of the program's start (since the
// process was spawned). By default every start after the first finds the
// channel and category lists stored by the one before, as a person's second
// start does; --first-start gives each start an empty preference store, so the
// lists are fetched. --latency-ms delays every answer of the service, as a
// distant one would.
#include "core/settings.h"
#include "host/application_setup.h"
#include "host/desktop_services.h"
#include "host/main_window.h"
#include "support/demo_service.h"
#include "ui/app/app.h"
#include "ui/app/boot.h"
#include "ui/controls/loading.h"
#include "ui/shell/shell.h"
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

namespace {

long peakKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

qint64 monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Milliseconds since the parent spawned this child (the parent passes its
// clock reading), so library loading before main() counts too.
double sinceSpawnMs() {
    static const qint64 t0 = qEnvironmentVariable("BENCH_T0_NS").toLongLong();
    return (monotonicNs() - t0) / 1e6;
}

// CPU time of this process's main thread and of all its threads, in ms: less
// at the mercy of other work on the machine than the time to ready.
double cpuMs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Ready {
    bool done = false;
    double ms = 0, mainCpuMs = 0, allCpuMs = 0;
    long kib = 0;
};

void printReady(const Ready &r) {
    std::printf("ready %ld %.2f %.2f %.2f\n", r.kib, r.mainCpuMs, r.allCpuMs, r.ms);
    std::fflush(stdout);
}

void mark(const char *name) {
    std::printf("mark %s %.2f\n", name, sinceSpawnMs());
    std::fflush(stdout);
}

// Notes the first time the window is on screen (the first frame).
class ExposeWatch : public QObject {
public:
    bool exposed = false;
    bool eventFilter(QObject *o, QEvent *e) override {
        if (!exposed && e->type() == QEvent::Expose && static_cast<QWindow *>(o)->isExposed()) {
            exposed = true;
            mark("first-frame");
        }
        return false;
    }
};

// Notes when the first paint of a widget that `matches` is on its way to the
// screen: the turn of the event loop after the paint, which flushes it. Taken
// there and then, not by polling, so both children are timed alike.
class FirstPaint : public QObject {
    Q_OBJECT
public:
    explicit FirstPaint(std::function<bool(QObject *)> matches)
        : m_matches(std::move(matches)) {}
    Ready ready;
    bool eventFilter(QObject *o, QEvent *e) override {
        if (e->type() == QEvent::Paint && !m_seen && m_matches(o)) {
            m_seen = true;
            QTimer::singleShot(0, this, [this] {
                ready.ms = sinceSpawnMs();
                ready.mainCpuMs = cpuMs(CLOCK_THREAD_CPUTIME_ID);
                ready.allCpuMs = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
                ready.kib = peakKiB();
                ready.done = true;
                Q_EMIT readyNow();
            });
        }
        return false;
    }
    // Runs the event loop as the program's exec() does (woken by each event,
    // not polling) until ready, or for at most a minute; false on the latter.
    bool waitUntilReady() {
        if (ready.done) return true;
        QEventLoop loop;
        connect(this, &FirstPaint::readyNow, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        return ready.done;
    }

Q_SIGNALS:
    void readyNow();

private:
    std::function<bool(QObject *)> m_matches;
    bool m_seen = false;
};

int childBare(int argc, char *argv[]) {
    mark("main");
    QApplication app(argc, argv);
    mark("qapplication");
    QWidget window;
    FirstPaint painted([&](QObject *o) { return o == &window; });
    window.installEventFilter(&painted);
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(1200, 800);
    window.show();
    mark("window-shown");
    if (!painted.waitUntilReady()) return 1;
    printReady(painted.ready);
    return 0;
}

int childApp(int argc, char *argv[]) {
    mark("main");
    QApplication app(argc, argv);
    mark("qapplication");
    kirondo::host::prepareApplication(app);
    kirondo::Settings s = kirondo::Settings::current();
    s.apiBase = qEnvironmentVariable("BENCH_API_BASE");
    s.siteBase = qEnvironmentVariable("BENCH_SITE_BASE");
    s.apiKey = qEnvironmentVariable("BENCH_API_KEY");
    kirondo::Settings::setCurrent(s);
    kirondo::host::registerDesktopServices();
    mark("services");
    // Set before anything is built, so no paint of the shell goes unseen.
    FirstPaint shellPainted([](QObject *o) { return qobject_cast<kirondo::ui::Shell *>(o) != nullptr; });
    app.installEventFilter(&shellPainted);
    kirondo::host::MainWindow window;
    mark("window-built");
    kirondo::host::showMainWindow(window);
    ExposeWatch watch;
    if (window.windowHandle()) window.windowHandle()->installEventFilter(&watch);
    mark("window-shown");
    kirondo::ui::App *root = nullptr;
    auto entry = [&]() -> QCoro::Task<> {
        root = co_await kirondo::ui::runApp(window.content());
        mark("boot-screen");
    }();
    QElapsedTimer since;
    since.start();
    // Ready: the boot screen switched to the shell after its four loads, and
    // the shell's first paint is on its way to the screen.
    if (!shellPainted.waitUntilReady()) return 1;
    mark("shell-painted");
    printReady(shellPainted.ready);
    // Settled: the first section's screen has its first page (no spinner).
    auto busy = [&] {
        for (auto *sp : window.findChildren<kirondo::ui::Spinner *>())
            if (sp->isVisible()) return true;
        return false;
    };
    while (busy() && since.elapsed() < 60000)
        QTest::qWait(1);
    std::printf("settled %ld %.2f\n", peakKiB(), sinceSpawnMs());
    std::fflush(stdout);
    return 0;
}

struct Run {
    double readyMs = 0, settledMs = 0;
    long readyKiB = 0, settledKiB = 0;
    double mainCpuMs = 0, allCpuMs = 0;
    QMap<QByteArray, double> marks;
};

// CPU time (ns) used so far by this program's child processes that are not
// a child under test: the demo service and the X server.
qint64 helpersCpuNs() {
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    qint64 total = 0;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        if (!pid.front().isDigit()) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        // pid (comm) state ppid ...: the name may hold spaces, so split after ')'.
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.value(1) != self) continue;
        const QByteArray comm =
            line.mid(line.indexOf('(') + 1, line.lastIndexOf(')') - line.indexOf('(') - 1);
        if (comm == "bench_startup") continue;
        for (const QString &task :
             QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile sched(QStringLiteral("/proc/%1/task/%2/schedstat").arg(pid, task));
            if (sched.open(QIODevice::ReadOnly)) total += sched.readAll().split(' ').value(0).toLongLong();
        }
    }
    return total;
}

// The demo service can still be busy with the previous child's last requests
// (the first screen's pictures), and the X server with the client that left;
// a child started meanwhile would share the cores with that work. Each child
// starts once both have been idle for 20 ms (at most two seconds of waiting).
void waitForQuietHelpers() {
    QElapsedTimer waited;
    waited.start();
    qint64 last = helpersCpuNs();
    int quietPolls = 0;
    while (quietPolls < 4 && waited.elapsed() < 2000) {
        QThread::msleep(5);
        const qint64 now = helpersCpuNs();
        quietPolls = now - last < 100'000 ? quietPolls + 1 : 0;
        last = now;
    }
}

bool runChild(const QString &mode, QProcessEnvironment env, Run &out) {
    waitForQuietHelpers();
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const qint64 t0 = monotonicNs();
    env.insert(QStringLiteral("BENCH_T0_NS"), QString::number(t0));
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(), {mode});
    QByteArray buf;
    bool ready = false;
    while (p.waitForReadyRead(60000) || p.bytesAvailable()) {
        buf += p.readAllStandardOutput();
        int nl;
        while ((nl = buf.indexOf('\n')) >= 0) {
            const QList<QByteArray> parts = buf.left(nl).split(' ');
            buf.remove(0, nl + 1);
            const double ms = (monotonicNs() - t0) / 1e6;
            if (parts.value(0) == "ready") {
                out.readyKiB = out.settledKiB = parts.value(1).toLong();
                out.mainCpuMs = parts.value(2).toDouble();
                out.allCpuMs = parts.value(3).toDouble();
                // The child's own clock of when it was ready; the line reaches
                // this program a little later.
                out.readyMs = out.settledMs = parts.value(4).toDouble();
                out.marks["ready"] = out.readyMs;
                ready = true;
            } else if (parts.value(0) == "settled") {
                out.settledMs = parts.size() > 2 ? parts.value(2).toDouble() : ms;
                out.settledKiB = parts.value(1).toLong();
            } else if (parts.value(0) == "mark") {
                out.marks[parts.value(1)] = parts.value(2).toDouble();
            }
        }
        if (p.state() == QProcess::NotRunning) break;
    }
    p.waitForFinished(10000);
    return ready && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

template <typename T> T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// An X server of its own on a free display, for as long as this object lives.
class XServer {
public:
    ~XServer() {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.terminate();
            if (!m_proc.waitForFinished(5000)) m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    bool start() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            m_error = QStringLiteral("Xvfb not found (scripts/setup installs it)");
            return false;
        }
        // -displayfd 1: the server picks a free display and writes its number
        // to standard output once it accepts clients.
        m_proc.setProcessChannelMode(QProcess::SeparateChannels);
        m_proc.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                            QStringLiteral("0"), QStringLiteral("1280x860x24"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp")});
        QByteArray out;
        while (!out.contains('\n') && m_proc.waitForReadyRead(10000))
            out += m_proc.readAllStandardOutput();
        bool ok = false;
        const int n = out.trimmed().toInt(&ok);
        if (!ok) {
            m_error = QStringLiteral("Xvfb did not start: ") +
                      QString::fromLocal8Bit(m_proc.readAllStandardError());
            return false;
        }
        m_display = QStringLiteral(":%1").arg(n);
        return true;
    }
    QString display() const { return m_display; }
    QString errorString() const { return m_error; }

private:
    QProcess m_proc;
    QString m_display, m_error;
};

struct Platform {
    const char *name;
    QProcessEnvironment env;
    std::vector<Run> bare, app;
};

// Every step the children named, in the order of their medians.
void printSteps(const char *who, const std::vector<Run> &runs) {
    QMap<QByteArray, std::vector<double>> byName;
    for (const Run &r : runs)
        for (auto it = r.marks.cbegin(); it != r.marks.cend(); ++it)
            byName[it.key()].push_back(it.value());
    std::vector<std::pair<double, QByteArray>> steps;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        steps.emplace_back(median(it.value()), it.key());
    std::sort(steps.begin(), steps.end());
    for (const auto &[ms, name] : steps)
        std::printf("    %-4s %-27s %8.1f\n", who, name.constData(), ms);
}

void report(const Platform &pf, bool marks) {
    std::vector<double> bareMs, appMs, settledMs;
    std::vector<long> bareKiB, appKiB, settledKiB;
    std::vector<double> bareMainCpu, bareAllCpu, appMainCpu, appAllCpu;
    for (const Run &r : pf.bare) {
        bareMs.push_back(r.readyMs);
        bareKiB.push_back(r.readyKiB);
        bareMainCpu.push_back(r.mainCpuMs);
        bareAllCpu.push_back(r.allCpuMs);
    }
    for (const Run &r : pf.app) {
        appMainCpu.push_back(r.mainCpuMs);
        appAllCpu.push_back(r.allCpuMs);
        appMs.push_back(r.readyMs);
        appKiB.push_back(r.readyKiB);
        settledMs.push_back(r.settledMs);
        settledKiB.push_back(r.settledKiB);
    }
    const double b = median(bareMs), a = median(appMs), st = median(settledMs);
    const long bk = median(bareKiB), ak = median(appKiB), sk = median(settledKiB);
    std::printf("\n[%s] median of %zu alternating runs\n", pf.name, pf.bare.size());
    std::printf("  bare window shown                  %7.1f ms          %6.1f MiB peak\n", b, bk / 1024.0);
    std::printf("  shell painted, start-up loads done %7.1f ms (%.2fx)  %6.1f MiB peak (%+.1f MiB)\n", a,
                a / b, ak / 1024.0, (ak - bk) / 1024.0);
    std::printf("  first screen loaded                %7.1f ms (%.2fx)  %6.1f MiB peak (%+.1f MiB)\n", st,
                st / b, sk / 1024.0, (sk - bk) / 1024.0);
    // CPU time to ready depends less on the rest of the machine's load than
    // the wall time does.
    const double bm = median(bareMainCpu), am = median(appMainCpu);
    const double ba = median(bareAllCpu), aa = median(appAllCpu);
    std::printf("  CPU to ready, main thread          bare %6.1f ms, shell %6.1f ms (%.2fx)\n", bm, am,
                am / bm);
    std::printf("  CPU to ready, all threads          bare %6.1f ms, shell %6.1f ms (%.2fx)\n", ba, aa,
                aa / ba);
    if (!marks) return;
    std::printf("  steps, median ms since the process was spawned:\n");
    printSteps("bare", pf.bare);
    printSteps("app", pf.app);
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc >= 2 && qstrcmp(argv[1], "--child-bare") == 0) return childBare(argc, argv);
    if (argc >= 2 && qstrcmp(argv[1], "--child-app") == 0) return childApp(argc, argv);

    QCoreApplication app(argc, argv);
    int runs = 9, latencyMs = 0;
    bool offscreen = true, x11 = true, marks = false, firstStart = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--latency-ms" && i + 1 < argc)
            latencyMs = QByteArray(argv[++i]).toInt();
        else if (a == "--first-start")
            firstStart = true;
        else if (a == "--offscreen-only")
            x11 = false;
        else if (a == "--x11-only")
            offscreen = false;
        else if (a == "--marks")
            marks = true;
        else
            runs = qMax(1, a.toInt());
    }
    kirondo::test::DemoServiceProcess::Options demoOptions;
    demoOptions.latencyMs = latencyMs;
    kirondo::test::DemoServiceProcess demo(demoOptions);
    if (!demo.start()) {
        std::fprintf(stderr, "bench_startup: demo service: %s\n", qPrintable(demo.errorString()));
        return 1;
    }
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DOWNLOAD_DIR"), home.filePath(QStringLiteral("Downloads")));
    env.insert(QStringLiteral("BENCH_API_BASE"), demo.apiBase());
    env.insert(QStringLiteral("BENCH_SITE_BASE"), demo.baseUrl());
    env.insert(QStringLiteral("BENCH_API_KEY"), demo.apiKey());

    std::vector<Platform> platforms;
    if (offscreen) {
        Platform pf{"offscreen", env, {}, {}};
        pf.env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        platforms.push_back(pf);
    }
    XServer xserver;
    if (x11) {
        if (!xserver.start()) {
            std::fprintf(stderr, "bench_startup: %s\n", qPrintable(xserver.errorString()));
            return 1;
        }
        Platform pf{"X server (Xvfb)", env, {}, {}};
        pf.env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        pf.env.insert(QStringLiteral("DISPLAY"), xserver.display());
        platforms.push_back(pf);
    }

    std::printf("Against the demo service (not the program's own content service), %s, "
                "answers delayed by %d ms.\n",
                firstStart ? "every start with an empty preference store" : "lists stored by the first start",
                latencyMs);
    std::printf("%-4s %-16s %10s %9s %10s %9s %11s %11s\n", "run", "platform", "bare ms", "bare KiB",
                "shell ms", "shell KiB", "settled ms", "settled KiB");
    for (int i = 0; i < runs; ++i) {
        for (Platform &pf : platforms) {
            Run bare, full;
            QProcessEnvironment appEnv = pf.env;
            QTemporaryDir fresh;
            if (firstStart) {
                appEnv.insert(QStringLiteral("HOME"), fresh.path());
                appEnv.insert(QStringLiteral("XDG_CONFIG_HOME"), fresh.filePath(QStringLiteral(".config")));
                appEnv.insert(QStringLiteral("XDG_DOWNLOAD_DIR"),
                              fresh.filePath(QStringLiteral("Downloads")));
            }
            if (!runChild(QStringLiteral("--child-bare"), pf.env, bare) ||
                !runChild(QStringLiteral("--child-app"), appEnv, full)) {
                std::fprintf(stderr, "bench_startup: a child failed (%s)\n", pf.name);
                return 1;
            }
            pf.bare.push_back(bare);
            pf.app.push_back(full);
            std::printf("%-4d %-16.16s %10.1f %9ld %10.1f %9ld %11.1f %11ld\n", i + 1, pf.name, bare.readyMs,
                        bare.readyKiB, full.readyMs, full.readyKiB, full.settledMs, full.settledKiB);
            std::fflush(stdout);
        }
    }
    for (const Platform &pf : platforms)
        report(pf, marks);
    std::printf(
        "\ngoal: shell at most 1.5x the bare window in the X server and at most 15 MiB above its peak\n");
    return 0;
}

#include "bench_startup.moc"
