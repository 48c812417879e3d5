// The content service's answers without HTTP: the handler over an imported
// generated list, per kind of answer (a search page, a series page, a
// programme day, the popular list, one item), the CPU time of this thread
// per answer and the latency percentiles, with the answer's size. Shows what
// writing the answers costs beside the index's queries.
//
//   bench_answers [--entries N] [--list PATH] [--work DIR] [--rounds R] [--today YYYY-MM-DD]
//
// Without --list it generates N entries (default 720000, seed 7) up to today
// with xz into the work folder; the index there is kept for the next run of
// the same program (an index of another format is built anew). The programme
// day asked for is the day before today.
#include "filmlist/film_index.h"
#include "generated_list.h"
#include "service/handler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <cstdio>
#include <time.h>
#include <vector>

using namespace kirondo;

namespace {

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double wallMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

struct Case {
    QString name;
    QString endpoint;
    QList<QByteArray> bodies; // taken in turn
};

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    qint64 entries = 720000;
    QString list;
    QString work = QDir::temp().filePath(QStringLiteral("kirondo-bench-answers"));
    int rounds = 400;
    QDate today = QDate::currentDate();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--entries"_qs)
            entries = args[i + 1].toLongLong();
        else if (args[i] == u"--list"_qs)
            list = args[i + 1];
        else if (args[i] == u"--work"_qs)
            work = args[i + 1];
        else if (args[i] == u"--rounds"_qs)
            rounds = std::max(1, args[i + 1].toInt());
        else if (args[i] == u"--today"_qs)
            today = QDate::fromString(args[i + 1], Qt::ISODate);
    }
    if (!today.isValid()) {
        std::fprintf(stderr, "--today must be YYYY-MM-DD\n");
        return 1;
    }
    QDir().mkpath(work);
    if (list.isEmpty()) {
        list = kirondo::bench::generatedList(work, entries, today.toString(Qt::ISODate), QStringLiteral("7"));
        if (list.isEmpty()) return 1;
    }
    const QString db = QDir(work).filePath(QStringLiteral("index.db"));
    if (filmlist::indexFileKind(db) != filmlist::IndexFileKind::index) {
        QFile::remove(db);
        QFile source(list);
        if (!source.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(list));
            return 1;
        }
        std::printf("importing %s …\n", qPrintable(list));
        std::fflush(stdout);
        const auto r = filmlist::importFull(db, source);
        if (!r) {
            std::fprintf(stderr, "import failed: %s\n", qPrintable(r.error().message));
            return 1;
        }
    }
    auto opened = filmlist::openIndex(db);
    if (!opened) {
        std::fprintf(stderr, "%s\n", qPrintable(opened.error()));
        return 1;
    }
    auto &index = *opened;
    const qint64 now = QDateTime(today, QTime(20, 0), QTimeZone("Europe/Berlin")).toSecsSinceEpoch();
    service::Handler handler([now] { return now; });
    handler.setSearchTimeLimit(-1);
    handler.setPictureBase(QStringLiteral("http://127.0.0.1:8080/picture/"));

    // The requests: searches of the service's mix, the series and items their
    // first pages show, every channel's programme of the day before and its
    // popular list.
    Case search{QStringLiteral("search page"), QStringLiteral("/list"), {}};
    for (const char *q :
         {"tatort",      "nachrichten", "wetter", "sport+live",    "krimi",  "Krimi", "Dokumentation",
          "die+sendung", "kultur",      "natur",  "heute+journal", "garten", "reise", "der+alte",
          "wissen",      "Politik",     "musik",  "kinder",        "serie",  "berlin"})
        search.bodies << QByteArray("operation=search&page=1&query=") + q;
    Case series{QStringLiteral("series page"), QStringLiteral("/list"), {}};
    Case item{QStringLiteral("item"), QStringLiteral("/item"), {}};
    static const QRegularExpression seriesId(QStringLiteral("\"series_id\":\"([^\"]*)\""));
    static const QRegularExpression itemId(QStringLiteral("\\{\"id\":([0-9]+)"));
    for (const QByteArray &body : search.bodies) {
        const QString text = QString::fromUtf8(handler.api("POST", search.endpoint, body, *index).body);
        QStringList sids;
        for (auto it = seriesId.globalMatch(text); it.hasNext();) {
            const QString sid = it.next().captured(1);
            if (!sids.contains(sid) && sids.size() < 3) sids << sid;
        }
        for (const QString &sid : sids)
            series.bodies << "operation=series&page=1&query=" + sid.toLatin1();
        for (auto it = itemId.globalMatch(text); it.hasNext();)
            item.bodies << "id=" + it.next().captured(1).toLatin1();
    }
    Case programme{QStringLiteral("programme day"), QStringLiteral("/program"), {}};
    Case popular{QStringLiteral("popular"), QStringLiteral("/popular"), {}};
    for (const auto &c : index->channels()) {
        programme.bodies << "channel=" + QByteArray::number(c.id) + "&date=" +
                                today.addDays(-1).toString(QStringLiteral("dd.MM.yyyy")).toLatin1();
        popular.bodies << "channel=" + QByteArray::number(c.id);
    }

    std::printf("%lld entries, load %s\n", static_cast<long long>(index->meta().entries),
                qPrintable(loadAverage()));
    std::printf("%-14s %8s %10s %10s %10s %12s\n", "answer", "answers", "cpu ms", "p50 ms", "p95 ms",
                "mean bytes");
    for (const Case *c : {&search, &series, &programme, &popular, &item}) {
        if (c->bodies.isEmpty()) continue;
        // One round over the bodies warms the caches; then rounds answers.
        for (const QByteArray &body : c->bodies)
            handler.api("POST", c->endpoint, body, *index);
        std::vector<double> times;
        double bytes = 0;
        const double cpu0 = threadCpuMs();
        for (int n = 0; n < rounds; ++n) {
            const QByteArray &body = c->bodies[n % c->bodies.size()];
            const double t0 = wallMs();
            const service::Reply r = handler.api("POST", c->endpoint, body, *index);
            times.push_back(wallMs() - t0);
            bytes += double(r.body.size());
            if (r.status != 200) {
                std::fprintf(stderr, "%s: status %d for %s\n", qPrintable(c->name), r.status,
                             body.constData());
                return 1;
            }
        }
        const double cpu = (threadCpuMs() - cpu0) / rounds;
        std::sort(times.begin(), times.end());
        const auto at = [&](double q) {
            return times[std::min(times.size() - 1, std::size_t(q * double(times.size())))];
        };
        std::printf("%-14s %8d %10.3f %10.3f %10.3f %12.0f\n", qPrintable(c->name), rounds, cpu, at(0.5),
                    at(0.95), bytes / rounds);
    }
    return 0;
}
