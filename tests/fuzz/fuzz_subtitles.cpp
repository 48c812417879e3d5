// Subtitles to SRT: whatever arrives, converting never crashes, and what
// comes back from WebVTT or TTML is numbered SRT with times that run forward.
#include "core/subtitles.h"
#include "fuzz_support.h"

#include <QList>

using namespace kirondo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray b = fuzz::bytes(data, size);
    const SubtitleFormat format = subtitleFormat(b);
    const auto srt = toSrt(b);
    if (format == SubtitleFormat::unknown) FUZZ_CHECK(!srt);
    if (!srt || format == SubtitleFormat::srt) return 0;
    FUZZ_CHECK(srt->startsWith("1\n"));
    FUZZ_CHECK(srt->endsWith("\n\n"));
    // Every cue's timing line: its start before its end.
    for (const QByteArray &line : srt->split('\n')) {
        const qsizetype arrow = line.indexOf(" --> ");
        if (arrow != 12 || line.size() != 29) continue;
        FUZZ_CHECK(line.left(12) < line.mid(17), QString::fromUtf8(line));
    }
    return 0;
}
