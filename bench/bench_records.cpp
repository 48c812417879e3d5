// Decoding a result page and formatting/sorting keys of many item records.
#include "core/cache.h"
#include "core/net.h"
#include "core/records.h"
#include "wire/json.h"

#include <QByteArray>
#include <QString>
#include <benchmark/benchmark.h>
#include <vector>

using namespace kirondo;

namespace {

// A result page shaped like the service's: 50 items with every member the
// screens read, German texts with umlauts, several media links.
QByteArray resultPage(int items, int seed = 0) {
    // The members vary with n in fixed patterns, so each run of the benchmark decodes the same
    // bytes.
    Json results = Json::array();
    for (int i = 0; i < items; ++i) {
        // Numbers the items across pages: item 7 of page 3 is 3007. They stay distinct as long as
        // a page has at most 1000 items.
        const int n = seed * 1000 + i;
        Json item;
        item["id"] = 4'700'000 + n;
        item["title"] = "Folge " + std::to_string(n) + ": Schöne Grüße aus der Mediathek – Übersicht";
        item["series_title"] = (n % 3) ? Json("Tatort Münster") : Json(nullptr);
        // A channel is 1 to 20, matching the ids in setUpChannels. Every fifth item carries it as
        // text, so the readers meet both forms: n = 5 gives "6", n = 6 gives 7.
        item["channel"] = (n % 5 == 0) ? Json(std::to_string(1 + n % 20)) : Json(1 + n % 20);
        // The ranges keep every part at two digits without padding: months 01 to 09, days 10 to
        // 19, minutes 10 to 59. For n = 57 this is 2024-04-17T20:17:00+01:00.
        item["date"] = "2024-0" + std::to_string(1 + n % 9) + "-1" + std::to_string(n % 10) +
                       "T20:" + std::to_string(10 + n % 50) + ":00+01:00";
        item["date_unpublished"] = "2025-03-07T23:59:00Z";
        // Every seventh duration is text: n = 7 gives "420", n = 8 the number 5408.
        item["duration"] = (n % 7 == 0) ? Json(std::to_string(60 * n)) : Json(5400 + n);
        item["thumbnail"] = "https://img.example.org/thumbs/" + std::to_string(n) + "_640x360.jpg";
        item["excerpt"] = "Kommissar Thiel und Professor Boerne ermitteln in einem neuen Fall, der sie "
                          "quer durch das Münsterland führt. Eine Leiche im Maisfeld gibt Rätsel auf.";
        item["hits"] = 1234 + n;
        item["rating"] = (n % 2) ? Json(4.5) : Json(4);
        item["series_id"] = "s-" + std::to_string(n % 40);
        item["link_mediathek"] = "https://www.example.org/video/" + std::to_string(n);
        // One flat list in which each label is followed by its address, not a list of pairs.
        item["links_media"] =
            Json::array({"HD", "https://media.example.org/" + std::to_string(n) + "_hd.mp4", "SD",
                         "https://media.example.org/" + std::to_string(n) + "_sd.mp4", "Audio",
                         "https://media.example.org/" + std::to_string(n) + ".m4a"});
        results.push_back(std::move(item));
    }
    Json page;
    page["results"] = std::move(results);
    page["pages"] = 12;
    // dump() leaves umlauts as UTF-8 bytes instead of escaping them, so the charset step has
    // multi-byte characters to decode.
    const std::string text = page.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

// Records for the format benchmarks: 200 pages of 50.
const std::vector<Json> &manyItems() {
    // Built once, at the first call. The benchmarks call this ahead of their timing loop, so the
    // building isn't measured.
    static const std::vector<Json> items = [] {
        std::vector<Json> v;
        v.reserve(10'000);
        for (int p = 0; p < 200; ++p) {
            // Goes through text and back, so the records are laid out as the parser makes them,
            // not as resultPage assembled them.
            Json page = Json::parse(resultPage(50, p).toStdString());
            for (Json &item : page["results"])
                v.push_back(std::move(item));
        }
        return v;
    }();
    return items;
}

void setUpChannels() {
    Json ch = Json::array();
    for (int id = 1; id <= 20; ++id)
        ch.push_back({{"id", id}, {"name", "Sender Nummer " + std::to_string(id)}});
    // Replaces the list for the whole process; it stays in place for benchmarks that run
    // afterwards.
    Cache::setForTesting(std::move(ch), Json::array());
}

// The whole path of an answer: bytes → text by charset → JSON object → the
// "results" list and "pages".
void BM_DecodeResultPage(benchmark::State &state) {
    const QByteArray body = resultPage(50);
    for (auto _ : state) {
        const QString text = net::decodeBody(body, "application/json; charset=utf-8");
        // The parser is given UTF-8, so the decoded UTF-16 text is encoded once more; this round
        // trip is part of the measured path.
        const QByteArray utf8 = text.toUtf8();
        // No callback and no exceptions: malformed text would give a discarded value instead of
        // throwing.
        Json page = Json::parse(utf8.cbegin(), utf8.cend(), nullptr, false);
        // Copies the whole list out of the page, and that copy is timed too.
        Json results = page["results"];
        benchmark::DoNotOptimize(results.size());
        benchmark::DoNotOptimize(readInt(page["pages"]));
    }
    // Counts the body once per pass, although its text is converted twice on the way.
    state.SetBytesProcessed(qint64(state.iterations()) * body.size());
    state.counters["page_bytes"] = double(body.size());
}
BENCHMARK(BM_DecodeResultPage)->Unit(benchmark::kMicrosecond);

// The same body without the charset round trip and the copy of the list; the gap to
// BM_DecodeResultPage is roughly what those cost.
void BM_ParseResultPageOnly(benchmark::State &state) {
    const QByteArray body = resultPage(50);
    for (auto _ : state) {
        Json page = Json::parse(body.cbegin(), body.cend(), nullptr, false);
        benchmark::DoNotOptimize(page.size());
    }
    state.SetBytesProcessed(qint64(state.iterations()) * body.size());
}
BENCHMARK(BM_ParseResultPageOnly)->Unit(benchmark::kMicrosecond);

void BM_FmtDate10k(benchmark::State &state) {
    // The records are const, and operator[] on a const object needs the key to exist. resultPage
    // sets "date" and "duration" on every item.
    const auto &items = manyItems();
    for (auto _ : state)
        for (const Json &item : items)
            benchmark::DoNotOptimize(fmtDate(item["date"]));
    // One pass covers 10,000 items, so the reported time is per 10,000 calls and the rate is per
    // item.
    state.SetItemsProcessed(qint64(state.iterations()) * qint64(items.size()));
}
BENCHMARK(BM_FmtDate10k)->Unit(benchmark::kMillisecond);

void BM_FmtDur10k(benchmark::State &state) {
    const auto &items = manyItems();
    for (auto _ : state)
        for (const Json &item : items)
            benchmark::DoNotOptimize(fmtDur(item["duration"]));
    state.SetItemsProcessed(qint64(state.iterations()) * qint64(items.size()));
}
BENCHMARK(BM_FmtDur10k)->Unit(benchmark::kMillisecond);

// All five sort keys of every item, as the table computes them before sorting.
void BM_SortKeys10k(benchmark::State &state) {
    // Done before the loop, so filling the cache isn't timed.
    setUpChannels();
    const auto &items = manyItems();
    // The keys are made and dropped; nothing is ordered here.
    for (auto _ : state) {
        for (const Json &item : items) {
            benchmark::DoNotOptimize(sortKeyTitle(item));
            benchmark::DoNotOptimize(sortKeySeries(item));
            benchmark::DoNotOptimize(sortKeyChannel(item));
            benchmark::DoNotOptimize(sortKeyDate(item));
            benchmark::DoNotOptimize(sortKeyDuration(item));
        }
    }
    // An item counts once, though five keys are made for it.
    state.SetItemsProcessed(qint64(state.iterations()) * qint64(items.size()));
}
BENCHMARK(BM_SortKeys10k)->Unit(benchmark::kMillisecond);

} // namespace

// Expands to main(), which has to be outside the unnamed namespace to be the program's entry
// point.
BENCHMARK_MAIN();
