// The generated film list a benchmark reads when it is given none: made once
// per size, seed and day in the work folder and kept for the next run.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <cstdio>

namespace kirondo::bench {

// The list's path, or an empty text when it could not be made.
inline QString generatedList(const QString &work, qint64 entries, const QString &today, const QString &seed) {
#ifdef KIRONDO_FILMLIST_GEN
    const QString list = QDir(work).filePath(QStringLiteral("filmliste-%1-%2-%3.xz").arg(entries).arg(seed, today));
    if (QFileInfo::exists(list)) return list;
    std::printf("generating %lld entries into %s …\n", static_cast<long long>(entries), qPrintable(list));
    std::fflush(stdout);
    QProcess gen;
    gen.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList args{QStringLiteral("--entries"), QString::number(entries), QStringLiteral("--xz"),
                     QStringLiteral("--today"), today, list};
    if (!seed.isEmpty()) args << QStringLiteral("--seed") << seed;
    gen.start(QStringLiteral(KIRONDO_FILMLIST_GEN), args);
    if (!gen.waitForFinished(-1) || gen.exitCode() != 0) {
        std::fprintf(stderr, "generator failed\n");
        return {};
    }
    return list;
#else
    Q_UNUSED(work)
    Q_UNUSED(entries)
    Q_UNUSED(today)
    Q_UNUSED(seed)
    std::fprintf(stderr, "no generator built; pass --list\n");
    return {};
#endif
}

} // namespace kirondo::bench
