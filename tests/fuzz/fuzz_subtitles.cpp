// Subtitles to SRT: whatever arrives, converting never crashes, and what
// comes back from WebVTT or TTML is numbered SRT with times that run forward.
#include "core/subtitles.h"
#include "fuzz_support.h"

#include <QList>
#include <QRegularExpression>

using namespace kirondo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray b = fuzz::bytes(data, size);
    const SubtitleFormat format = subtitleFormat(b);
    const auto srt = toSrt(b);
    if (format == SubtitleFormat::unknown) FUZZ_CHECK(!srt);
    if (!srt || format == SubtitleFormat::srt) return 0;
    FUZZ_CHECK(srt->startsWith("1\n"));
    FUZZ_CHECK(srt->endsWith("\n\n"));
    // Only timing lines hold an arrow, and each starts before it ends.
    static const QRegularExpression timing(
        QStringLiteral("^(\\d+):(\\d\\d):(\\d\\d),(\\d{3}) --> (\\d+):(\\d\\d):(\\d\\d),(\\d{3})$"));
    for (const QByteArray &line : srt->split('\n')) {
        if (!line.contains("-->")) continue;
        const auto m = timing.match(QString::fromUtf8(line));
        FUZZ_CHECK(m.hasMatch(), QString::fromUtf8(line));
        const auto ms = [&](int first) {
            return ((m.captured(first).toLongLong() * 60 + m.captured(first + 1).toLongLong()) * 60 +
                    m.captured(first + 2).toLongLong()) *
                       1000 +
                   m.captured(first + 3).toLongLong();
        };
        FUZZ_CHECK(ms(1) < ms(5), QString::fromUtf8(line));
    }
    return 0;
}
