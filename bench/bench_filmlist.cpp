// Film list index figures: import of a generated list (wall time, CPU time,
// peak memory of the whole importing process, index size), then latency
// percentiles of the queries the content service makes.
//
//   bench_filmlist [--entries N] [--list PATH] [--work DIR] [--rounds R] [--queries-only 1] [--query Q]...
//   bench_filmlist --import-only LIST DB        (one full import, e.g. under /usr/bin/time -v)
//   bench_filmlist --import-diff-only LIST DB   (one difference import into DB)
//
// Without --list it generates N entries (default 720000) with xz into the work
// folder (kept for the next run). The import runs in a child process so its
// peak RSS and CPU time are its own.
#include "filmlist/film_index.h"
#include "generated_list.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimeZone>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace kirondo::filmlist;

namespace {

// Durations are collected as whole nanoseconds and become fractional milliseconds only for
// printing: 2500000 gives 2.5.
double ms(qint64 ns) { return double(ns) / 1e6; }

// Counts only the calling thread's CPU time, so it means something solely as the difference of two
// readings on the same thread. Time spent waiting, or work done on another thread, does not show
// in it.
qint64 threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// All three are in milliseconds. The zeros are what percentiles returns when no round was timed,
// as with --rounds 0.
struct Figures {
    double p50 = 0, p95 = 0, max = 0;
};

// Takes the samples by value, so sorting leaves the caller's vector in the order of the rounds.
Figures percentiles(std::vector<qint64> ns) {
    std::sort(ns.begin(), ns.end());
    Figures f;
    if (ns.empty()) return f;
    // An even count takes the upper of the two middle samples: with 200 samples this is index 100,
    // the 101st smallest.
    f.p50 = ms(ns[ns.size() / 2]);
    // The index is rounded down: 200 samples give 190, the 191st smallest. Up to 20 samples it
    // lands on the last one, so p95 and max are then the same figure.
    f.p95 = ms(ns[std::min(ns.size() - 1, ns.size() * 95 / 100)]);
    f.max = ms(ns.back());
    return f;
}

// One import and nothing else, for /usr/bin/time: a full list, or with
// diff a difference list merged into the index db holds.
int importOnly(const QString &list, const QString &db, bool diff = false) {
    QFile f(list);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(list));
        return 1;
    }
    const auto r = diff ? importDiff(db, f) : importFull(db, f);
    if (!r) {
        std::fprintf(stderr, "import failed: %s\n", qPrintable(r.error().message));
        return 1;
    }
    // When the benchmark starts this as its child, standard output is inherited, so these two
    // numbers (entries taken, entries skipped) show up among the parent's lines. The parent
    // doesn't parse them; it looks only at the exit status.
    std::printf("%lld %lld\n", static_cast<long long>(r->entries), static_cast<long long>(r->skipped));
    return 0;
}

QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    // Keeps the first three fields, the load averages: "0.52 0.58 0.59 1/467 12345" becomes "0.52
    // 0.58 0.59". A system without this file yields an empty string, and the run goes on.
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(u' ', 0, 2) : QString();
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The child started below comes in through this branch. It has to be decided before the
    // options are read: the loop there ignores names it doesn't know, so the child would run the
    // whole benchmark and start a child of its own.
    if (args.size() == 4 && args[1] == u"--import-only"_qs) return importOnly(args[2], args[3]);
    if (args.size() == 4 && args[1] == u"--import-diff-only"_qs) return importOnly(args[2], args[3], true);

    qint64 entries = 720000;
    QString list;
    QString work = QDir::temp().filePath(QStringLiteral("kirondo-bench-filmlist"));
    int rounds = 200;
    bool queriesOnly = false;
    // Options are read as name and value pairs. An unknown pair is passed over, which is how
    // --query gets through here to be collected further down, and a last name without a value is
    // ignored.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--entries"_qs)
            entries = args[i + 1].toLongLong();
        else if (args[i] == u"--list"_qs)
            list = args[i + 1];
        else if (args[i] == u"--work"_qs)
            work = args[i + 1];
        else if (args[i] == u"--rounds"_qs)
            rounds = args[i + 1].toInt();
        else if (args[i] == u"--queries-only"_qs)
            queriesOnly = args[i + 1] == u"1"_qs; // reuse the index of the last run
    }
    QDir().mkpath(work);
    // A fixed day instead of the clock's, so that the generated list and the programme queries
    // below agree on what today is whenever the benchmark runs. A list given with --list is
    // queried around this same day.
    const QString today = QStringLiteral("2026-10-12");
    if (list.isEmpty()) {
        list = kirondo::bench::generatedList(work, entries, today, QString());
        if (list.isEmpty()) return 1;
    }
    const QString db = QDir(work).filePath(QStringLiteral("index.db"));
    // --queries-only skips the import only if an index file is already there; the first run with
    // it still imports. Otherwise the old file goes first, so the time and size below belong to
    // this import alone.
    if (!queriesOnly || !QFileInfo::exists(db)) {
        QFile::remove(db);
        // Import in a child process: its own wall, CPU and peak memory.
        std::printf("load before import: %s\n", qPrintable(loadAverage()));
        // The child writes to the same standard output. Without the flush, buffered text of this
        // process would come out after the child's line when the output goes to a pipe or file.
        std::fflush(stdout);
        QElapsedTimer wall;
        wall.start();
        const pid_t pid = fork();
        if (pid == 0) {
            const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
            const QByteArray l = QFile::encodeName(list), d = QFile::encodeName(db);
            // The program starts itself anew instead of importing in the forked copy, so the
            // import runs in a fresh process image without the state this one has built up.
            execl(self.constData(), self.constData(), "--import-only", l.constData(), d.constData(), nullptr);
            // Reached only if execl failed. _exit leaves without running the exit handlers or
            // flushing the buffers copied from the parent, and the non-zero status makes the
            // parent report a failed import.
            _exit(127);
        }
        int status = 0;
        struct rusage ru {};
        // wait4 returns the resource usage of this one child, where getrusage with RUSAGE_CHILDREN
        // would add up every child waited for so far. A child ended by a signal counts as failed
        // just like one with a non-zero status.
        if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "import failed\n");
            return 1;
        }
        // Includes starting the child process, not only the import itself.
        const double wallS = double(wall.nsecsElapsed()) / 1e9;
        const double userS = double(ru.ru_utime.tv_sec) + double(ru.ru_utime.tv_usec) / 1e6;
        const double sysS = double(ru.ru_stime.tv_sec) + double(ru.ru_stime.tv_usec) / 1e6;
        // Linux gives ru_maxrss in KiB, hence one division by 1024; the file sizes below are in
        // bytes and need 1048576.
        const double rssMiB = double(ru.ru_maxrss) / 1024.0;
        const double sizeMiB = double(QFileInfo(db).size()) / 1048576.0;
        const double listMiB = double(QFileInfo(list).size()) / 1048576.0;
        std::printf("load after import: %s\n\n", qPrintable(loadAverage()));
        long long importedEntries = 0;
        // The count is read back from the finished index. If that can't be opened, the table shows
        // 0 and the opening below reports the error and ends the run.
        if (const auto imported = openIndex(db)) importedEntries = (*imported)->meta().entries;
        std::printf("| import of %lld entries (%.1f MiB xz) | figure |\n|---|---|\n", importedEntries,
                    listMiB);
        std::printf("| wall time | %.1f s |\n| CPU time (user + sys) | %.1f s (%.1f + %.1f) |\n", wallS,
                    userS + sysS, userS, sysS);
        std::printf("| peak RSS | %.0f MiB |\n| index size | %.0f MiB |\n\n", rssMiB, sizeMiB);
        std::fflush(stdout);
    }

    auto opened = openIndex(db);
    if (!opened) {
        std::fprintf(stderr, "%s\n", qPrintable(opened.error()));
        return 1;
    }
    auto &idx = *opened;

    // --query Q (repeatable): only these searches, first page, then stop.
    QStringList only;
    // Goes through the arguments a second time, one by one and not in pairs, and gathers each
    // --query in the order given.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--query"_qs) only << args[i + 1];
    }
    if (!only.isEmpty()) {
        std::printf("| search (%d rounds each, warm) | hits | wall p50 | wall p95 | CPU p50 | CPU p95 |\n"
                    "|---|---|---|---|---|---|\n",
                    rounds);
        for (const QString &q : only) {
            // Gives the hit count for the table and at the same time warms up the query, outside
            // the timed rounds.
            const qint64 hits = idx->search(q, 1).total;
            std::vector<qint64> ns, cpu;
            for (int r = 0; r < rounds; ++r) {
                QElapsedTimer t;
                // The CPU clock is read before the wall timer starts and again after it has been
                // read, so the cost of reading the clocks falls mostly into the CPU figure and
                // hardly into the wall time.
                const qint64 c0 = threadCpuNs();
                t.start();
                idx->search(q, 1);
                ns.push_back(t.nsecsElapsed());
                cpu.push_back(threadCpuNs() - c0);
            }
            const Figures f = percentiles(ns), c = percentiles(cpu);
            std::printf("| %s | %lld | %.2f ms | %.2f ms | %.2f ms | %.2f ms |\n", qPrintable(q),
                        static_cast<long long>(hits), f.p50, f.p95, c.p50, c.p95);
        }
        return 0;
    }

    // Words for the search mix, chosen by how many entries they match.
    const QStringList candidates = {
        u"und"_qs,         u"in"_qs,      u"die"_qs,       u"der"_qs,       u"das"_qs,
        u"folge"_qs,       u"uhr"_qs,     u"berlin"_qs,    u"wien"_qs,      u"alpen"_qs,
        u"tatort"_qs,      u"spur"_qs,    u"mord"_qs,      u"sommer"_qs,    u"große"_qs,
        u"neue"_qs,        u"zukunft"_qs, u"erde"_qs,      u"dahoam"_qs,    u"löwenzahn"_qs,
        u"karambolage"_qs, u"walulis"_qs, u"nachtcafé"_qs, u"riverboat"_qs, u"sachsenspiegel"_qs,
        u"kassensturz"_qs, u"maus"_qs,    u"terra"_qs,     u"sendung"_qs};
    std::vector<std::pair<qint64, QString>> counts;
    for (const QString &w : candidates)
        counts.push_back({idx->search(w, 1).total, w});
    // Words without hits are left out, and on a tie the earlier candidate stays. For a target of
    // 100000, counts of 90000 and 104000 are 10000 and 4000 away, so the second wins. The result
    // is empty if no candidate matches.
    auto nearest = [&](qint64 target) {
        QString best;
        qint64 bestDiff = LLONG_MAX;
        for (const auto &[n, w] : counts) {
            if (n > 0 && std::llabs(n - target) < bestDiff) {
                bestDiff = std::llabs(n - target);
                best = w;
            }
        }
        return best;
    };
    QString common, rare = counts.front().second, hundredK = nearest(100000);
    qint64 most = 0, least = LLONG_MAX;
    // Finds both extremes in one pass: counts of 0, 12 and 300 make the word with 300 the common
    // one and the word with 12 the rare one. A word with no hits can't be the rare one, as it
    // would time an empty result.
    for (const auto &[n, w] : counts) {
        if (n > most) {
            most = n;
            common = w;
        }
        if (n > 0 && n < least) {
            least = n;
            rare = w;
        }
    }
    // Two words that together still find thousands: the one nearest 5,000.
    QString two;
    qint64 twoHits = 0;
    for (const QString &q : {u"terra x"_qs, u"die sendung"_qs, u"das gipfeltreffen"_qs, u"der alte"_qs,
                             u"heute journal"_qs, u"der bergdoktor"_qs, u"tatort spur"_qs}) {
        const qint64 n = idx->search(q, 1).total;
        // The first phrase with hits is taken at any distance, later ones only if they are closer:
        // 9000 hits are 4000 away and give way to 4200, which are 800 away.
        if (n > 0 && (two.isEmpty() || std::llabs(n - 5000) < std::llabs(twoHits - 5000))) {
            two = q;
            twoHits = n;
        }
    }

    // Inputs that vary between rounds: channels, series, days, items.
    const auto chans = idx->channels();
    std::vector<int> channelIds;
    for (const auto &c : chans)
        channelIds.push_back(c.id);
    std::vector<QString> seriesIds;
    for (int id : channelIds) {
        // At most five series per channel, so that a channel with many series doesn't crowd out
        // the others in the rounds.
        const auto s = idx->series(id);
        for (std::size_t i = 0; i < s.size() && i < 5; ++i)
            seriesIds.push_back(s[i].id);
    }
    std::vector<qint64> itemIds;
    for (const QString &w : candidates) {
        for (const auto &e : idx->search(w, 1).entries)
            itemIds.push_back(e.id);
    }
    const QDate day = QDate::fromString(today, QStringLiteral("yyyy-MM-dd"));
    // Today's programme of the channel that has the most of it.
    int busiest = channelIds.empty() ? 0 : channelIds.front();
    std::size_t busiestCount = 0;
    for (int id : channelIds) {
        const std::size_t n = idx->programme(id, day).size();
        if (n > busiestCount) {
            busiest = id;
            busiestCount = n;
        }
    }

    // run receives the number of the round. Queries with fixed input ignore it, the others use it
    // modulo the size of their list to take another channel, series or item each time.
    struct Query {
        QString name;
        std::function<qint64(int)> run; // returns a count so nothing is optimised away
    };
    // The names are put together once, here, so the extra searches for their hit counts stay out
    // of the timing. The lambdas hold references to the locals above, which must therefore outlive
    // this list and keep their values.
    const std::vector<Query> queries = {
        {QStringLiteral("search, common word \"%1\" (%2 hits)").arg(common).arg(most),
         [&](int) { return idx->search(common, 1).total; }},
        {QStringLiteral("search, two words \"%1\" (%2 hits)").arg(two).arg(twoHits),
         [&](int) { return idx->search(two, 1).total; }},
        {QStringLiteral("search, rare word \"%1\" (%2 hits)").arg(rare).arg(least),
         [&](int) { return idx->search(rare, 1).total; }},
        {QStringLiteral("search, word with %2 hits \"%1\"").arg(hundredK).arg(idx->search(hundredK, 1).total),
         [&](int) { return idx->search(hundredK, 1).total; }},
        {QStringLiteral("search, same word, last page"),
         [&](int) {
             // Each round searches twice, once to learn the number of pages and once for the last
             // page, so this row's figures cover both searches.
             const int last = idx->search(hundredK, 1).pages;
             return qint64(idx->search(hundredK, last).entries.size());
         }},
        // Inner parts, folded spellings and the signs (the service's search box).
        {QStringLiteral("search, inner part \"treffen\" (%1 hits)").arg(idx->search(u"treffen"_qs, 1).total),
         [&](int) { return idx->search(u"treffen"_qs, 1).total; }},
        {QStringLiteral("search, inner part \"spiegel\" (%1 hits)").arg(idx->search(u"spiegel"_qs, 1).total),
         [&](int) { return idx->search(u"spiegel"_qs, 1).total; }},
        {QStringLiteral("search, folded \"loewenzahn\" (%1 hits)")
             .arg(idx->search(u"loewenzahn"_qs, 1).total),
         [&](int) { return idx->search(u"loewenzahn"_qs, 1).total; }},
        {QStringLiteral("search, folded \"grosse\" (%1 hits)").arg(idx->search(u"grosse"_qs, 1).total),
         [&](int) { return idx->search(u"grosse"_qs, 1).total; }},
        {QStringLiteral("search, signs \"!ard tatort\" (%1 hits)")
             .arg(idx->search(u"!ard tatort"_qs, 1).total),
         [&](int) { return idx->search(u"!ard tatort"_qs, 1).total; }},
        {QStringLiteral("search, signs \"#tatort <100\" (%1 hits)")
             .arg(idx->search(u"#tatort <100"_qs, 1).total),
         [&](int) { return idx->search(u"#tatort <100"_qs, 1).total; }},
        {QStringLiteral("category (any of krimi, tatort, polizeiruf)"),
         [&](int) {
             return idx->searchAny({u"krimi"_qs, u"tatort"_qs, u"polizeiruf"_qs}, 1).total;
         }},
        {QStringLiteral("a channel's series list"),
         [&](int r) { return qint64(idx->series(channelIds[std::size_t(r) % channelIds.size()]).size()); }},
        {QStringLiteral("a series' first page"),
         [&](int r) { return idx->episodes(seriesIds[std::size_t(r) % seriesIds.size()], 1).total; }},
        {QStringLiteral("today's programme of channel %1 (%2 entries)").arg(busiest).arg(busiestCount),
         [&](int) { return qint64(idx->programme(busiest, day).size()); }},
        {QStringLiteral("a programme day"),
         [&](int r) {
             // Channel and day both move with the round, the day from today back to 13 days
             // before: round 16 asks for 2026-10-10.
             return qint64(
                 idx->programme(channelIds[std::size_t(r) % channelIds.size()], day.addDays(-(r % 14)))
                     .size());
         }},
        {QStringLiteral("one item"),
         [&](int r) { return qint64(idx->item(itemIds[std::size_t(r) % itemIds.size()]).has_value()); }},
        {QStringLiteral("newest of a channel (popular)"),
         [&](int r) {
             // The window runs from midnight seven days back to the midnight that ends today, here
             // 2026-10-05 to 2026-10-13. The midnights are Berlin's, whatever time zone the
             // machine has.
             const qint64 since =
                 QDateTime(day.addDays(-7), QTime(0, 0), QTimeZone("Europe/Berlin")).toSecsSinceEpoch();
             const qint64 until =
                 QDateTime(day.addDays(1), QTime(0, 0), QTimeZone("Europe/Berlin")).toSecsSinceEpoch();
             return qint64(
                 idx->newest(channelIds[std::size_t(r) % channelIds.size()], since, until, 600, 50).size());
         }},
    };
    // Wall time suffers from other processes on a shared machine; the
    // thread's CPU time shows the work of the query itself.
    std::printf("| query (%d rounds each, warm) | wall p50 | wall p95 | wall max | CPU p50 | CPU p95 |\n"
                "|---|---|---|---|---|---|\n",
                rounds);
    // Adds up every count the queries return. Printing it at the end keeps the results in use, and
    // with the same index and rounds a changed sum points to changed results.
    qint64 sink = 0;
    for (const auto &q : queries) {
        // These use the same inputs as the first five timed rounds; queries that vary their input
        // meet later ones for the first time while being timed.
        for (int r = 0; r < 5; ++r)
            sink += q.run(r); // warm up
        std::vector<qint64> ns, cpu;
        // The wall sample is stored before the closing CPU reading, so a vector growing at that
        // point would be charged to the query.
        ns.reserve(std::size_t(rounds));
        for (int r = 0; r < rounds; ++r) {
            QElapsedTimer t;
            const qint64 c0 = threadCpuNs();
            t.start();
            sink += q.run(r);
            ns.push_back(t.nsecsElapsed());
            cpu.push_back(threadCpuNs() - c0);
        }
        const Figures f = percentiles(ns);
        const Figures c = percentiles(cpu);
        std::printf("| %s | %.2f ms | %.2f ms | %.2f ms | %.2f ms | %.2f ms |\n", qPrintable(q.name), f.p50,
                    f.p95, f.max, c.p50, c.p95);
        // Shows each row as soon as it is measured, also when the output is piped.
        std::fflush(stdout);
    }
    std::printf("\nload at the end: %s (checksum %lld)\n", qPrintable(loadAverage()),
                static_cast<long long>(sink));
    return 0;
}
