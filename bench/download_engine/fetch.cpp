// One download through DownloadManager in a process that holds nothing but the
// download engine (Qt Core and Network, libcurl): the like of a curl or wget
// process, for bench_download's memory and time figures. Prints
// "status bytes path 0" as bench_download's own child does.
#include "core/download_manager.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <cstdio>

using namespace kirondo;

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: %s URL FOLDER\n", argv[0]);
        return 64;
    }
    DownloadManager manager;
    QCoro::waitFor(manager.setBaseDir(args[2]));
    QEventLoop loop;
    const auto h = manager.addListener([&] {
        if (!manager.downloads().empty() && manager.downloads().front()->status != DownloadStatus::downloading)
            loop.quit();
    });
    QCoro::waitFor(manager.startDownload(QStringLiteral("Bench"), QStringLiteral("body"), args[1]));
    if (manager.downloads().front()->status == DownloadStatus::downloading) loop.exec();
    manager.removeListener(h);
    const auto &e = *manager.downloads().front();
    std::printf("%d %lld %s 0\n", int(e.status), e.receivedBytes, qPrintable(e.filePath));
    return e.status == DownloadStatus::done ? 0 : 2;
}
