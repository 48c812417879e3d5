// Download throughput and memory: a loopback server (its own process) sends
// generated bodies; DownloadManager fetches them in child processes that report
// their time and peak memory, and curl fetches the same body from the same
// server for comparison. Peak memory must not grow with the file size.
//
//   bench_download [--big MiB] [--small MiB] [--runs N] [--dir FOLDER]
//
// Every downloaded file is deleted again.
#include "core/download_manager.h"
#include "support/http_fixture.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

using namespace kirondo;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// Peak resident memory of this process, in KiB.
qint64 peakKiB() {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Child: the server. Prints its port, then serves "/bytes/N" until killed.
int serve(QCoreApplication &app) {
    test::HttpFixture server;
    server.setHandler([](const test::RecordedRequest &req) {
        test::Response r;
        r.generatedBytes = req.path.mid(QByteArray("/bytes/").size()).toLongLong();
        return r;
    });
    if (!server.listen()) return 1;
    std::printf("%d\n", server.port());
    std::fflush(stdout);
    return app.exec();
}

// Child: one download through DownloadManager. Prints
// "status bytes seconds peakKiBBefore peakKiBAfter".
int fetch(const QString &url, const QString &base) {
    DownloadManager manager;
    QCoro::waitFor(manager.setBaseDir(base));
    const qint64 before = peakKiB();
    QEventLoop loop;
    const auto h = manager.addListener([&] {
        if (!manager.downloads().empty() &&
            manager.downloads().front()->status != DownloadStatus::downloading)
            loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    QCoro::waitFor(manager.startDownload(QStringLiteral("Bench"), QStringLiteral("body"), url));
    if (manager.downloads().front()->status == DownloadStatus::downloading) loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    manager.removeListener(h);
    const auto &e = *manager.downloads().front();
    std::printf("%d %lld %.4f %lld %lld %s\n", int(e.status), e.receivedBytes, seconds, before, peakKiB(),
                qPrintable(e.filePath));
    return e.status == DownloadStatus::done ? 0 : 2;
}

struct FetchResult {
    bool ok = false;
    qint64 bytes = 0;
    double seconds = 0;
    qint64 peakBefore = 0;
    qint64 peakAfter = 0;
    QString file;
};

FetchResult runFetch(const QString &url, const QString &base) {
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), {"--fetch", url, base});
    p.waitForFinished(-1);
    const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(' ');
    FetchResult r;
    if (f.size() < 6) {
        std::fprintf(stderr, "fetch child failed: %s\n", p.readAllStandardError().constData());
        return r;
    }
    r.ok = f[0].toInt() == int(DownloadStatus::done);
    r.bytes = f[1].toLongLong();
    r.seconds = f[2].toDouble();
    r.peakBefore = f[3].toLongLong();
    r.peakAfter = f[4].toLongLong();
    r.file = QString::fromUtf8(f.mid(5).join(' '));
    return r;
}

struct CurlResult {
    bool ok = false;
    qint64 bytes = 0;
    double seconds = 0;
    qint64 peakKiB = 0;
};

// curl under /usr/bin/time: curl's own transfer time and its peak memory.
CurlResult runCurl(const QString &url, const QString &file) {
    QProcess p;
    p.start("/usr/bin/time",
            {"-f", "TIME %M", "curl", "-s", "-o", file, "-w", "%{size_download} %{time_total}", url});
    p.waitForFinished(-1);
    CurlResult r;
    const QList<QByteArray> out = p.readAllStandardOutput().trimmed().split(' ');
    const QByteArray err = p.readAllStandardError();
    r.ok = p.exitCode() == 0 && out.size() == 2;
    r.bytes = out.value(0).toLongLong();
    r.seconds = out.value(1).toDouble();
    const qsizetype at = err.lastIndexOf("TIME ");
    r.peakKiB = at < 0 ? -1 : err.mid(at + 5).trimmed().toLongLong();
    QFile::remove(file);
    return r;
}

double mibPerS(qint64 bytes, double seconds) { return seconds > 0 ? bytes / double(kMiB) / seconds : 0; }

int drive(const QStringList &args) {
    qint64 bigMiB = 1024, smallMiB = 100;
    int runs = 3;
    QString dir = QDir::tempPath();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--big")
            bigMiB = args[i + 1].toLongLong();
        else if (args[i] == "--small")
            smallMiB = args[i + 1].toLongLong();
        else if (args[i] == "--runs")
            runs = args[i + 1].toInt();
        else if (args[i] == "--dir")
            dir = args[i + 1];
    }
    QTemporaryDir base(dir + "/bench_download-XXXXXX");
    if (!base.isValid()) return 1;

    QProcess server;
    server.start(QCoreApplication::applicationFilePath(), {"--serve"});
    if (!server.waitForReadyRead(10000)) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }
    const int port = server.readLine().trimmed().toInt();
    const auto url = [port](qint64 bytes) {
        return QStringLiteral("http://127.0.0.1:%1/bytes/%2").arg(port).arg(bytes);
    };

    std::printf("Loopback download benchmark, body sizes %lld MiB and %lld MiB, %d runs each\n\n", smallMiB,
                bigMiB, runs);

    // Peak memory by size: each download in a fresh process.
    std::printf("%-22s %10s %12s %14s %14s\n", "download", "MiB", "MiB/s", "peak before", "peak after");
    for (const qint64 mib : {smallMiB, bigMiB}) {
        const FetchResult r = runFetch(url(mib * kMiB), base.path());
        QFile::remove(r.file);
        if (!r.ok || r.bytes != mib * kMiB) {
            std::fprintf(stderr, "download of %lld MiB failed\n", mib);
            return 1;
        }
        std::printf("%-22s %10lld %12.1f %11lld KiB %11lld KiB\n", "DownloadManager", mib,
                    mibPerS(r.bytes, r.seconds), r.peakBefore, r.peakAfter);
    }
    std::printf("\n");

    // Throughput of the big body, alternating the two clients.
    double dmBest = 0, curlBest = 0, dmSum = 0, curlSum = 0;
    qint64 curlPeak = 0;
    for (int i = 0; i < runs; ++i) {
        const FetchResult d = runFetch(url(bigMiB * kMiB), base.path());
        QFile::remove(d.file);
        const CurlResult c = runCurl(url(bigMiB * kMiB), base.path() + "/curl.bin");
        if (!d.ok || !c.ok || d.bytes != bigMiB * kMiB || c.bytes != bigMiB * kMiB) {
            std::fprintf(stderr, "run %d failed (manager ok=%d bytes=%lld, curl ok=%d bytes=%lld)\n", i, d.ok,
                         d.bytes, c.ok, c.bytes);
            return 1;
        }
        const double dm = mibPerS(d.bytes, d.seconds), cu = mibPerS(c.bytes, c.seconds);
        std::printf("run %d: DownloadManager %8.1f MiB/s (%.2f s)   curl %8.1f MiB/s (%.2f s)\n", i + 1, dm,
                    d.seconds, cu, c.seconds);
        dmBest = std::max(dmBest, dm);
        curlBest = std::max(curlBest, cu);
        dmSum += dm;
        curlSum += cu;
        curlPeak = std::max(curlPeak, c.peakKiB);
    }
    std::printf(
        "\n%lld MiB body  DownloadManager mean %.1f MiB/s (best %.1f)  curl mean %.1f MiB/s (best %.1f)\n",
        bigMiB, dmSum / runs, dmBest, curlSum / runs, curlBest);
    std::printf("ratio DownloadManager / curl: mean %.2f, best %.2f\n", dmSum / curlSum, dmBest / curlBest);
    std::printf("curl peak memory: %lld KiB\n", curlPeak);

    server.kill();
    server.waitForFinished();
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == "--serve") return serve(app);
    if (args.value(1) == "--fetch" && args.size() >= 4) return fetch(args[2], args[3]);
    return drive(args);
}
