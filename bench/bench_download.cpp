// Download speed against a real web server: nginx (started here on a free
// loopback port, with its own configuration in a temporary folder, stopped at
// the end) serves files from memory-backed storage; DownloadManager (one process
// per download, bench_download_engine: the engine without the GUI libraries, as
// curl and wget are), curl -o and wget -O fetch them in alternating order. Prints
// medians of wall time, CPU time (user + system) and peak memory, and the ratios
// to curl. "--ui" also runs the manager inside a shown downloads screen, with its
// progress notifications and repaints, and reports how late the event loop got.
//
//   bench_download [--sizes 100,1024] [--runs 5] [--dir /dev/shm] [--ui]
//   bench_download --fixture [--sizes 100] [--runs 3]
//   bench_download --hls 10 [--runs 5] [--dir /dev/shm]
//
// --hls makes a stream of that many minutes with ffmpeg (playlist and 6 s
// segments, served by nginx) and compares saving it through DownloadManager
// with "ffmpeg -i URL -c copy" alone.
// --fixture serves generated bodies from the test fixture instead (a slow server:
// it measures the fixture as much as the client, but needs no nginx).
// Every file is deleted again.
#include "core/download_manager.h"
#include "support/http_fixture.h"
#include "ui/screens/downloads/downloads_view.h"

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>

using namespace kirondo;

namespace {

// One binary takes three roles, picked in main: the driver, a fixture server child, or a child
// that downloads inside a window. The driver (drive or driveHls) builds a temporary tree, brings
// up a server, and has timed run each client as a separate process. Each finished file is checked
// and deleted before its Run joins that client's Series, and medians are printed from there.
// Children answer through stdout: the fixture prints its port, a download prints a line whose
// fields timed reads by position. The server must accept connections before the first timed run,
// and the temporary folder must outlive the server that works in it.
constexpr qint64 kMiB = 1024 * 1024;

// Child: the fixture server. Prints its port, then serves "/bytes/N" until killed.
int serve() {
    // The size asked for is the rest of the path: "/bytes/104857600" yields a body of 104857600
    // bytes. A path without a number after the prefix converts to 0.
    test::HttpFixture server;
    server.setHandler([](const test::RecordedRequest &req) {
        test::Response r;
        r.generatedBytes = req.path.mid(QByteArray("/bytes/").size()).toLongLong();
        return r;
    });
    if (!server.listen()) return 1;
    // The port is known only once listen has succeeded. The flush is needed because stdout is a
    // pipe here and thus block-buffered: without it the line would stay in the buffer while exec
    // runs, and the parent in drive would give up after its 10 s wait.
    std::printf("%d\n", server.port());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// Child: one download through DownloadManager, optionally inside a shown
// downloads screen. Prints "status bytes path maxLateMs".
int fetch(const QString &url, const QString &base, bool ui) {
    // Declared before the view, which is built on a reference to it, so that the view is destroyed
    // first.
    DownloadManager manager;
    QCoro::waitFor(manager.setBaseDir(base));
    std::unique_ptr<ui::DownloadsView> view;
    if (ui) {
        view = std::make_unique<ui::DownloadsView>(manager);
        view->resize(900, 650);
        view->show();
    }
    // How late a 10 ms timer fires shows how busy the event loop is.
    QElapsedTimer since;
    qint64 maxLate = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    // restart() returns the milliseconds since the last tick and begins the next interval, so each
    // tick is judged by itself. A gap of 27 ms counts as 17 ms late. Ticks that come early give a
    // negative number and leave the maximum alone.
    QObject::connect(&tick, &QTimer::timeout, [&] { maxLate = std::max(maxLate, since.restart() - 10); });
    QEventLoop loop;
    // Registered before the download starts, so that even the first change is seen. It captures
    // the locals of this function by reference and therefore has to be removed before they go
    // away.
    const auto h = manager.addListener([&] {
        if (manager.downloads().empty()) return;
        const auto &e = *manager.downloads().front();
        // Measured while bytes flow, not while the window first shows.
        if (e.receivedBytes > 0 && !tick.isActive()) {
            since.start();
            tick.start(10);
        }
        // Any status other than downloading ends the wait, failures included; the exit code below
        // tells them apart.
        if (e.status != DownloadStatus::downloading) loop.quit();
    });
    QCoro::waitFor(manager.startDownload(QStringLiteral("Bench"), QStringLiteral("body"), url));
    // The download can end while waitFor is still spinning its own event loop. The listener's
    // quit() then comes before exec() and has no effect, so entering the loop without this check
    // would wait forever.
    if (manager.downloads().front()->status == DownloadStatus::downloading) loop.exec();
    manager.removeListener(h);
    const auto &e = *manager.downloads().front();
    // The field order is a contract with timed, which splits on spaces and takes the third field
    // as the path and the fourth as the lateness. The path must therefore contain no space.
    std::printf("%d %lld %s %lld\n", int(e.status), e.receivedBytes, qPrintable(e.filePath), maxLate);
    return e.status == DownloadStatus::done ? 0 : 2;
}

// Figures of one client process. lateMs stays at -1 when the process reported no lateness, which
// Series::add uses to leave the value out. ok is false unless the program exited with 0 and its
// resource figures could be read.
struct Run {
    bool ok = false;
    double wall = 0; // seconds
    double cpu = 0;  // seconds, user + system
    qint64 peakKiB = 0;
    qint64 lateMs = -1;
    QString file;
};

// Runs a program under /usr/bin/time; the wall time is measured here.
Run timed(const QString &program, const QStringList &args, const QProcessEnvironment &env = {}) {
    QProcess p;
    // An empty environment means that the child inherits this process's own.
    if (!env.isEmpty()) p.setProcessEnvironment(env);
    // GNU time writes user seconds, system seconds and peak resident KiB to stderr, the same
    // stream the program uses for its messages. The TIME marker makes that line findable among
    // them.
    QStringList all{"-f", "TIME %U %S %M", program};
    all += args;
    QElapsedTimer t;
    t.start();
    p.start("/usr/bin/time", all);
    // -1 waits without limit; the default of 30 s would cut off long downloads.
    p.waitForFinished(-1);
    Run r;
    r.wall = t.nsecsElapsed() / 1e9;
    const QByteArray err = p.readAllStandardError();
    // The last marker is taken because time reports after the program has ended. "TIME 0.12 0.30
    // 45210" gives the fields 0.12, 0.30 and 45210, so 0.42 s of CPU time and a peak of 45210 KiB.
    // Without a marker the list is empty, the run is not ok, and value() turns the absent fields
    // into zeros.
    const qsizetype at = err.lastIndexOf("TIME ");
    const QList<QByteArray> f = at < 0 ? QList<QByteArray>{} : err.mid(at + 5).trimmed().split(' ');
    r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && f.size() == 3;
    if (!r.ok) std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), err.constData());
    r.cpu = f.value(0).toDouble() + f.value(1).toDouble();
    r.peakKiB = f.value(2).toLongLong();
    const QList<QByteArray> out = p.readAllStandardOutput().trimmed().split(' ');
    // Only a process that prints the four-field line sets file and lateMs here. For quiet clients
    // such as "curl -s" the caller fills in the file name itself.
    if (out.size() >= 4) {
        r.file = QString::fromUtf8(out[2]);
        r.lateMs = out[3].toLongLong();
    }
    return r;
}

bool sameFile(const QString &a, const QString &b) {
    // Compares sizes before contents, so the loop below needs to test only one file for its end. A
    // file that cannot be opened counts as different.
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    while (!fa.atEnd())
        if (fa.read(4 * kMiB) != fb.read(4 * kMiB)) return false;
    return true;
}

bool writeSource(const QString &path, qint64 bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    QByteArray block(kMiB, Qt::Uninitialized);
    // The start value is fixed, so each call produces the same sequence: the 100 MiB file equals
    // the first 100 MiB of the 1024 MiB one. It must not be zero, because xorshift never leaves
    // zero.
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (qint64 done = 0; done < bytes; done += block.size()) {
        auto *w = reinterpret_cast<quint64 *>(block.data());
        for (qsizetype i = 0; i < block.size() / 8; ++i) { // xorshift: incompressible bytes
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            w[i] = x;
        }
        // The final block is cut to what is left: 2.5 MiB is written as 1, 1 and 0.5 MiB. The
        // block is refilled completely before each write, which is why it can start uninitialised.
        if (f.write(block.constData(), std::min<qint64>(block.size(), bytes - done)) < 0) return false;
    }
    return true;
}

int freePort() {
    // Port 0 lets the system choose. The socket closes on return, which frees the port for nginx
    // to bind. A result of 0 means that listening failed, and Nginx::start treats it so.
    QTcpServer s;
    return s.listen(QHostAddress::LocalHost, 0) ? s.serverPort() : 0;
}

// nginx in the foreground, one worker, everything below prefix.
class Nginx {
public:
    // Writes the configuration, starts the process and returns true only after a test connection
    // has succeeded, so the caller can start timing at once. port() is meaningful from then on.
    bool start(const QString &prefix, const QString &root) {
        m_port = freePort();
        // Given a list of folders, findExecutable looks only there and not in PATH. These are
        // system folders that an ordinary user's PATH often lacks.
        const QString nginx =
            QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/local/sbin", "/sbin"});
        if (nginx.isEmpty() || !m_port) return false;
        // nginx does not create the log folder itself and fails to start without it, so both
        // folders are made first.
        QDir().mkpath(prefix + "/logs");
        QDir().mkpath(prefix + "/tmp");
        QFile conf(prefix + "/nginx.conf");
        if (!conf.open(QIODevice::WriteOnly)) return false;
        const QString t = prefix + "/tmp";
        // "daemon off" keeps the master as the direct child of m_process, so that terminate()
        // reaches it. The first arg() call fills %1 and %2 together; each later call fills the
        // lowest number still left, so the port must come before the root.
        conf.write(QStringLiteral("daemon off;\nworker_processes 1;\npid %1/nginx.pid;\n"
                                  "error_log %1/logs/error.log;\nevents { worker_connections 64; }\n"
                                  "http {\n access_log off;\n sendfile on;\n tcp_nopush on;\n"
                                  " client_body_temp_path %2; proxy_temp_path %2; fastcgi_temp_path %2;\n"
                                  " uwsgi_temp_path %2; scgi_temp_path %2;\n"
                                  " server { listen 127.0.0.1:%3; root %4; }\n}\n")
                       .arg(prefix, t)
                       .arg(m_port)
                       .arg(root)
                       .toUtf8());
        // Closing flushes the text to disk before nginx reads it.
        conf.close();
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(nginx, {"-p", prefix, "-c", prefix + "/nginx.conf"});
        if (!m_process.waitForStarted()) return false;
        // Up to 100 attempts with a 50 ms pause after each failed one: about 5 s when connections
        // are refused at once, about 15 s when each attempt uses up its 100 ms.
        for (int i = 0; i < 100; ++i) { // until it accepts connections
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, quint16(m_port));
            if (s.waitForConnected(100)) return true;
            if (m_process.state() == QProcess::NotRunning) return false;
            QThread::msleep(50);
        }
        return false;
    }
    ~Nginx() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.terminate(); // fast shutdown of master and worker
        // After 5 s without an exit the process is killed. The last wait collects it, so the
        // destructor does not return while it still runs.
        if (!m_process.waitForFinished(5000)) m_process.kill();
        m_process.waitForFinished();
    }
    int port() const { return m_port; }

private:
    QProcess m_process;
    int m_port = 0;
};

// The process that stands beside curl and wget: the download engine alone,
// without the GUI libraries (bench_download_engine); "--ui" runs the engine
// inside the downloads screen in this program instead.
QString engine() {
#ifdef KIRONDO_DOWNLOAD_ENGINE
    // The build can supply the engine's full path as a string literal.
    return QStringLiteral(KIRONDO_DOWNLOAD_ENGINE);
#else
    // Without that definition the engine is expected beside this program: "/x/bench_download"
    // leads to "/x/bench_download_engine".
    return QCoreApplication::applicationFilePath() + QStringLiteral("_engine");
#endif
}

// Works on a copy, so the caller's samples keep their order. {3, 1, 2} gives 2, {4, 1, 3, 2} gives
// (2 + 3) / 2 = 2.5, and an empty list gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The samples of one client, one entry per run, with peak converted from KiB to MiB. late can be
// shorter than the other lists, or empty, because runs without a lateness figure add nothing to
// it.
struct Series {
    std::vector<double> wall, cpu, peak, late;
    void add(const Run &r) {
        wall.push_back(r.wall);
        cpu.push_back(r.cpu);
        peak.push_back(r.peakKiB / 1024.0);
        if (r.lateMs >= 0) late.push_back(double(r.lateMs));
    }
};

// Saving an HLS stream: DownloadManager (which runs ffmpeg) vs ffmpeg alone.
int driveHls(const QString &dir, int minutes, int runs) {
    QTemporaryDir tmp(dir + "/bench_download-XXXXXX");
    if (!tmp.isValid()) return 1;
    // QTemporaryDir grants access to its owner alone. A worker running as another user has to pass
    // through this folder to reach www, so others get read and execute rights.
    QFile::setPermissions(tmp.path(), QFile::permissions(tmp.path()) | QFile::ReadOther | QFile::ExeOther);
    const QString www = tmp.path() + "/www", out = tmp.path() + "/out";
    QDir().mkpath(www);
    QDir().mkpath(out);
    // Noise keeps the encoder from squeezing the picture to nothing: about 3 Mbit/s.
    QProcess make;
    make.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // At 25 frames per second, "-g 50" puts a key frame at least every 2 s, so segments can be cut
    // at 6 s. A list size of 0 keeps all segments in the playlist instead of only the newest. Ten
    // minutes means a duration of 600 s and about 100 segments.
    make.start(
        "ffmpeg",
        {"-hide_banner",
         "-loglevel",
         "error",
         "-f",
         "lavfi",
         "-i",
         QStringLiteral("testsrc2=duration=%1:size=480x270:rate=25,noise=alls=30:allf=t").arg(minutes * 60),
         "-c:v",
         "mpeg2video",
         "-b:v",
         "3M",
         "-maxrate",
         "3M",
         "-bufsize",
         "2M",
         "-g",
         "50",
         "-f",
         "hls",
         "-hls_time",
         "6",
         "-hls_list_size",
         "0",
         "-hls_segment_filename",
         www + "/seg%d.ts",
         www + "/index.m3u8"});
    if (!make.waitForFinished(-1) || make.exitCode() != 0)
        return std::fprintf(stderr, "ffmpeg could not make the stream\n"), 1;
    // The total, playlist included, later serves as the yardstick for judging whether a saved file
    // is plausible.
    qint64 bytes = 0;
    for (const QFileInfo &f : QDir(www).entryInfoList(QDir::Files)) {
        bytes += f.size();
        QFile::setPermissions(f.filePath(), f.permissions() | QFile::ReadOther);
    }
    Nginx nginx;
    if (!nginx.start(tmp.path() + "/nginx", www))
        return std::fprintf(stderr, "nginx did not start (Debian package nginx-light)\n"), 1;
    const QString url = QStringLiteral("http://127.0.0.1:%1/index.m3u8").arg(nginx.port());
    std::printf("stream: %d min, %.1f MiB in segments, nginx on 127.0.0.1:%d, %d runs each, alternating\n\n",
                minutes, bytes / double(kMiB), nginx.port(), runs);
    std::printf("%-18s %10s %10s %9s %10s\n", "client", "wall s", "CPU s", "peak MiB", "vs ffmpeg");
    std::map<QString, Series> series;
    const QStringList clients{"Kirondo", "ffmpeg"};
    for (int i = 0; i < runs; ++i) {
        for (const QString &client : clients) {
            Run r;
            if (client == "Kirondo") {
                r = timed(engine(), {url, out});
            } else {
                // "-nostdin" keeps ffmpeg from reading the terminal, and "-y" lets it overwrite
                // without asking. The output name is chosen here, so it is put into the Run by
                // hand.
                r = timed("ffmpeg", {"-nostdin", "-loglevel", "error", "-i", url, "-c", "copy", "-f", "mp4",
                                     "-y", out + "/ffmpeg.mp4"});
                r.file = out + "/ffmpeg.mp4";
            }
            // The saved file is in another container than the segments, so its size cannot match
            // exactly. Half the stream's size is the lower limit: a 220 MiB stream must give at
            // least 110 MiB. A missing file has size 0 and fails too.
            if (!r.ok || QFileInfo(r.file).size() < bytes / 2) {
                std::fprintf(stderr, "%s: wrong or missing file after run %d\n", qPrintable(client), i + 1);
                return 1;
            }
            QFile::remove(r.file);
            series[client].add(r);
        }
    }
    const double ffWall = median(series["ffmpeg"].wall), ffCpu = median(series["ffmpeg"].cpu);
    for (const QString &client : clients) {
        const Series &s = series[client];
        std::printf("%-18s %10.3f %10.3f %9.1f  %4.2f/%4.2f\n", qPrintable(client), median(s.wall),
                    median(s.cpu), median(s.peak), median(s.wall) / ffWall, median(s.cpu) / ffCpu);
    }
    std::printf("\nmedians; CPU and peak memory include the ffmpeg that Kirondo runs\n");
    return 0;
}

int drive(const QStringList &args) {
    QList<qint64> sizes{100, 1024};
    int runs = 5;
    bool fixture = false, ui = false;
    int hlsMinutes = 0;
    QString dir = QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    for (int i = 1; i < args.size(); ++i) {
        // value() yields an empty string when an option is the last argument, so a missing number
        // becomes 0. Options with a value advance i once more to skip it; unknown arguments are
        // passed over.
        const QString a = args[i], v = args.value(i + 1);
        if (a == "--sizes") {
            sizes.clear();
            for (const QString &s : v.split(','))
                sizes << s.toLongLong();
            ++i;
        } else if (a == "--runs") {
            runs = v.toInt(), ++i;
        } else if (a == "--dir") {
            dir = v, ++i;
        } else if (a == "--fixture") {
            fixture = true;
        } else if (a == "--ui") {
            ui = true;
        } else if (a == "--hls") {
            hlsMinutes = v.toInt(), ++i;
        }
    }
    // The stream mode takes only the folder, the minutes and the number of runs; the other options
    // have no effect on it.
    if (hlsMinutes > 0) return driveHls(dir, hlsMinutes, runs);
    QTemporaryDir tmp(dir + "/bench_download-XXXXXX");
    if (!tmp.isValid()) return 1;
    // nginx's worker may run as another user (it drops root): it must read the files.
    QFile::setPermissions(tmp.path(), QFile::permissions(tmp.path()) | QFile::ReadOther | QFile::ExeOther);
    const QString www = tmp.path() + "/www", out = tmp.path() + "/out";
    QDir().mkpath(www);
    QDir().mkpath(out);

    // Declared after tmp, so it is destroyed first: nginx is stopped before its folder is removed.
    Nginx nginx;
    QProcess fixtureServer;
    int port = 0;
    if (fixture) {
        // Starts this same program as the fixture server. Its first output is the port line, so
        // readyRead also signals that it is listening.
        fixtureServer.start(QCoreApplication::applicationFilePath(), {"--serve"});
        if (!fixtureServer.waitForReadyRead(10000)) return std::fprintf(stderr, "fixture did not start\n"), 1;
        port = fixtureServer.readLine().trimmed().toInt();
    } else {
        // All sources exist at once, and one download comes on top. The default sizes thus need
        // about 1124 MiB plus up to 1024 MiB in the chosen folder.
        for (const qint64 mib : sizes)
            if (!writeSource(QStringLiteral("%1/%2.bin").arg(www).arg(mib), mib * kMiB))
                return std::fprintf(stderr, "cannot write the source files in %s\n", qPrintable(www)), 1;
        if (!nginx.start(tmp.path() + "/nginx", www))
            return std::fprintf(stderr, "nginx did not start (Debian package nginx-light)\n"), 1;
        port = nginx.port();
    }
    // For 100 MiB this gives "/bytes/104857600" on the fixture, which takes bytes, and "/100.bin"
    // on nginx, where the file is named after its MiB.
    const auto url = [&](qint64 mib) {
        return fixture ? QStringLiteral("http://127.0.0.1:%1/bytes/%2").arg(port).arg(mib * kMiB)
                       : QStringLiteral("http://127.0.0.1:%1/%2.bin").arg(port).arg(mib);
    };

    QStringList clients{"Kirondo", "curl", "wget"};
    if (ui) clients.insert(1, "Kirondo (window)");
    QProcessEnvironment uiEnv = QProcessEnvironment::systemEnvironment();
    // Without a display the window is drawn offscreen, so the run with a window also works on a
    // headless machine.
    if (!uiEnv.contains("DISPLAY") && !uiEnv.contains("WAYLAND_DISPLAY"))
        uiEnv.insert("QT_QPA_PLATFORM", "offscreen");

    std::printf("server: %s on 127.0.0.1:%d, files in %s, %d runs each, alternating\n\n",
                fixture ? "test fixture" : "nginx", port, qPrintable(dir), runs);
    std::printf("%-18s %6s %10s %10s %10s %9s %9s %10s\n", "client", "MiB", "wall s", "MiB/s", "CPU s",
                "peak MiB", "late ms", "vs curl");
    for (const qint64 mib : sizes) {
        std::map<QString, Series> series;
        for (int i = 0; i < runs; ++i) {
            for (const QString &client : clients) {
                // Used by curl and wget only; the manager names its own file inside out and
                // reports the path.
                const QString target =
                    out + "/" + QString(client).remove(' ').remove('(').remove(')') + ".bin";
                Run r;
                if (client.startsWith("Kirondo")) {
                    const bool window = client != "Kirondo";
                    // "--ui" has to be the fourth argument, because main looks for it at exactly
                    // that position.
                    if (window)
                        r = timed(QCoreApplication::applicationFilePath(), {"--fetch", url(mib), out, "--ui"},
                                  uiEnv);
                    else
                        r = timed(engine(), {url(mib), out});
                } else if (client == "curl") {
                    r = timed("curl", {"-s", "-o", target, url(mib)});
                    r.file = target;
                } else {
                    r = timed("wget", {"-q", "-O", target, url(mib)});
                    r.file = target;
                }
                // nginx downloads are compared byte for byte in the first run only, since reading
                // both files is slow; later runs are checked by size. The fixture has no source
                // file to compare with, so size is all there is.
                const bool right =
                    r.ok &&
                    (fixture ? QFileInfo(r.file).size() == mib * kMiB
                             : (i > 0 || sameFile(r.file, QStringLiteral("%1/%2.bin").arg(www).arg(mib))));
                if (!right || QFileInfo(r.file).size() != mib * kMiB) {
                    std::fprintf(stderr, "%s: wrong or missing file after run %d\n", qPrintable(client),
                                 i + 1);
                    return 1;
                }
                // Deleting at once keeps a single download in storage at a time, which matters
                // when that storage is memory.
                QFile::remove(r.file);
                series[client].add(r);
            }
        }
        // curl's medians for this size are the divisors, so curl's own row shows 1.00/1.00.
        const double curlWall = median(series["curl"].wall), curlCpu = median(series["curl"].cpu);
        for (const QString &client : clients) {
            const Series &s = series[client];
            const double wall = median(s.wall), cpu = median(s.cpu);
            const QString late =
                s.late.empty() ? QStringLiteral("-") : QString::number(median(s.late), 'f', 0);
            std::printf("%-18s %6lld %10.3f %10.1f %10.3f %9.1f %9s  %4.2f/%4.2f\n", qPrintable(client), mib,
                        wall, mib / wall, cpu, median(s.peak), qPrintable(late), wall / curlWall,
                        cpu / curlCpu);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf(
        "medians; \"vs curl\" is wall/CPU time divided by curl's (throughput ratio = 1 / wall ratio);\n"
        "\"late ms\" is the worst delay of a 10 ms timer in the downloading process\n");
    if (fixture) {
        // The fixture's event loop has no end of its own, so it has to be killed.
        fixtureServer.kill();
        fixtureServer.waitForFinished();
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // Read from argv because the kind of application object must be settled before Qt can supply
    // the arguments. Widgets need a QApplication; the other roles do without the GUI start-up.
    const bool ui = argc > 4 && QByteArray(argv[4]) == "--ui";
    std::unique_ptr<QCoreApplication> app;
    if (ui)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    const QStringList args = app->arguments();
    if (args.value(1) == "--serve") return serve();
    if (args.value(1) == "--fetch" && args.size() >= 4) return fetch(args[2], args[3], ui);
    return drive(args);
}
