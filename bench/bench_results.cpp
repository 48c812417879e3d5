// Results list costs at 100, 1,000, 10,000 and 100,000 items: showing the table sorted
// by title, appending a page of 50, painting one screenful (and how many cells
// that paints), sorting alone (sort keys made and ordered), and memory per item.
#include "core/cache.h"
#include "support/fakes.h"
#include "ui/lists/results_area.h"
#include "ui/lists/results_order.h"
#include "ui/theme/theme.h"
#include "wire/json.h"

#include <QApplication>
#include <QPixmap>
#include <QScrollBar>
#include <benchmark/benchmark.h>
#include <malloc.h>

using namespace kirondo;
using namespace kirondo::ui;

namespace {

const char *kWords[] = {"Tatort", "Der",   "Alte",    "Wissen", "Mord",  "mit", "Aussicht",
                        "Äpfel",  "Zebra", "Nacht",   "Reise",  "über",  "den", "Fluss",
                        "Krimi",  "Doku",  "Spezial", "Folge",  "Küche", "Welt"};

// An item as the service sends it (parsed from text, so the records are
// laid out like real answers).
Json makeItem(int i) {
    std::string title;
    for (int w = 0; w < 5; ++w) {
        if (w) title += ' ';
        title += kWords[(i * 7 + w * 13 + i / 3) % 20];
    }
    title += " " + std::to_string(i);
    Json j = Json::object();
    j["id"] = 100000 + i;
    j["title"] = title;
    j["series_title"] = std::string(kWords[i % 20]) + " " + kWords[(i / 20) % 20];
    j["channel"] = 1 + i % 3;
    j["date"] = "2025-03-" + std::to_string(10 + i % 18) + "T20:15:00";
    j["duration"] = 60 * (i % 120);
    // Not fetched: the benchmark measures the list, not the network.
    j["thumbnail"] = "thumb://cdn.example/images/" + std::to_string(i) + "/poster_640x360.jpg";
    return Json::parse(j.dump());
}

std::vector<Json> makeItems(int n, int offset = 0) {
    std::vector<Json> v;
    v.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i)
        v.push_back(makeItem(offset + i));
    return v;
}

struct Shown {
    std::vector<Json> items;
    ResultsArea area;
    Shown(int n, bool grid)
        : items(makeItems(n))
        , area(&items, {}, false, false) {
        kGridMode().set(grid);
        area.resize(1100, 800);
        area.show();
        QApplication::processEvents();
    }
};

void BM_ShowTableSortedByTitle(benchmark::State &state) {
    const int n = int(state.range(0));
    auto items = makeItems(n);
    kGridMode().set(false);
    for (auto _ : state) {
        ResultsArea area(&items, {}, false, false);
        area.resize(1100, 800);
        area.show();
        area.toggleSort(0);
        benchmark::DoNotOptimize(area.grab());
    }
}

void BM_SortByTitle(benchmark::State &state) {
    const int n = int(state.range(0));
    auto items = makeItems(n);
    for (auto _ : state) {
        ResultsOrder order(false);
        order.toggleSort(0);
        order.sync(items);
        benchmark::DoNotOptimize(order.itemAt(0));
    }
}

void BM_AppendPageSorted(benchmark::State &state) {
    Shown s(int(state.range(0)), false);
    s.area.toggleSort(0);
    s.items.reserve(s.items.size() + 50 * 64);
    int next = int(s.items.size());
    for (auto _ : state) {
        state.PauseTiming();
        auto page = makeItems(50, next);
        next += 50;
        state.ResumeTiming();
        for (auto &j : page)
            s.items.push_back(std::move(j));
        s.area.itemsChanged();
        benchmark::DoNotOptimize(s.area.grab());
    }
}

void BM_PaintScreenful(benchmark::State &state) {
    const bool grid = state.range(1) != 0;
    Shown s(int(state.range(0)), grid);
    if (!grid) s.area.toggleSort(0);
    s.area.scrollBar()->setValue(s.area.scrollBar()->maximum() / 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(s.area.viewport()->grab());
    state.counters["cells_painted"] = s.area.paintedCells();
}

// Heap in use while n items are shown in the table sorted by title.
long shownBytes(int n) {
    const auto before = mallinfo2().uordblks;
    Shown s(n, false);
    s.area.toggleSort(0); // the sort keys count too
    s.area.grab();
    return long(mallinfo2().uordblks - before);
}

// Per item, the records themselves included: what n items cost beyond an
// empty list (widgets and caches do not grow with the items), and for
// comparison the whole heap divided by n.
void BM_MemoryPerItem(benchmark::State &state) {
    const int n = int(state.range(0));
    double perItem = 0, wholePerItem = 0;
    shownBytes(n); // caches made once per run are no item's
    for (auto _ : state) {
        const long empty = shownBytes(0);
        const long full = shownBytes(n);
        perItem = double(full - empty) / n;
        wholePerItem = double(full) / n;
    }
    state.counters["bytes_per_item"] = perItem;
    state.counters["heap_over_n"] = wholePerItem;
}

} // namespace

BENCHMARK(BM_ShowTableSortedByTitle)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortByTitle)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendPageSorted)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(40)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintScreenful)
    ->ArgsProduct({{100, 1000, 10000, 100000}, {0, 1}})
    ->ArgNames({"items", "grid"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemoryPerItem)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1);

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::installFakes();
    Cache::setForTesting(
        Json::parse(R"([{"id":1,"name":"Das Erste"},{"id":2,"name":"ZDF"},{"id":3,"name":"arte"}])"),
        Json::array());
    kAppTheme().set(AppTheme::light);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
