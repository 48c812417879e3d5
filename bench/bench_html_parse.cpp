// Reading the about text: time per input size for an ordinary document and for
// opening tags that are never closed. Linear growth is the goal: doubling the
// input should roughly double the time.
#include "core/html.h"

#include <benchmark/benchmark.h>

namespace {

QString repeated(const QString &unit, qsizetype bytes) {
    QString s;
    s.reserve(bytes + unit.size());
    while (s.size() < bytes)
        s += unit;
    return s;
}

void run(benchmark::State &state, const QString &unit) {
    const QString html = repeated(unit, state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(kirondo::detail::parse(html));
    state.SetBytesProcessed(int64_t(state.iterations()) * html.size() * 2);
}

void BM_Document(benchmark::State &state) {
    run(state,
        QStringLiteral("<h2>Titel</h2><p>Ein <b>Absatz</b> mit <a href=\"https://x.de\">Link</a>.</p><hr>"));
}
void BM_UnclosedHeadings(benchmark::State &state) { run(state, QStringLiteral("<h1>x")); }
void BM_UnclosedLinks(benchmark::State &state) { run(state, QStringLiteral("<a href='u'>x")); }
void BM_UpperCaseLinkClose(benchmark::State &state) { run(state, QStringLiteral("<a href='u'>x</A>")); }

} // namespace

BENCHMARK(BM_Document)->RangeMultiplier(4)->Range(1 << 14, 1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnclosedHeadings)->RangeMultiplier(4)->Range(1 << 14, 1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnclosedLinks)->RangeMultiplier(4)->Range(1 << 14, 1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpperCaseLinkClose)->RangeMultiplier(4)->Range(1 << 14, 1 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
