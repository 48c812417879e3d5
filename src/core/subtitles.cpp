/*
 * Converts WebVTT and TTML subtitles to SRT and passes SRT through. toSrt lets subtitleFormat
 * recognise the data by its beginning and hands it to fromWebVtt or fromTtml. Each of these
 * collects Cue values with times in milliseconds and ends in srtOf, which sorts, filters, numbers
 * and writes them. The time parsers return -1 for text they cannot read, and callers must test for
 * that before calculating with the value. A nullopt result means that the format was not
 * recognised, the TTML was unusable or no cue was left to write.
 */
#include "core/subtitles.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>
#include <algorithm>
#include <vector>

namespace kirondo {

namespace {

// fromTtml sets endMs to -1 when the end is missing or unreadable; such a cue is not passed on.
struct Cue {
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString text; // lines joined by \n; <i>, <b>, <u> kept as SRT knows them
};

// A byte order mark left in place would defeat the tests in subtitleFormat, which look at the very
// first characters.
QByteArray withoutBom(const QByteArray &data) { return data.startsWith("\xEF\xBB\xBF") ? data.mid(3) : data; }

QString normalisedLines(const QByteArray &data) {
    QString s = QString::fromUtf8(withoutBom(data));
    // Pairs go first: replacing single \r before them would turn each \r\n into two line ends, and
    // so into a blank line that ends a cue.
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(u'\r', u'\n');
    return s;
}

// 3723004 becomes "01:02:03,004". Negative times are raised to 0, and hours do not wrap, so 100
// hours take three digits.
QString srtTime(qint64 ms) {
    ms = std::max<qint64>(0, ms);
    return QStringLiteral("%1:%2:%3,%4")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

std::optional<QByteArray> srtOf(std::vector<Cue> cues) {
    // Stable, so cues that start together keep their order from the source.
    std::stable_sort(cues.begin(), cues.end(),
                     [](const Cue &a, const Cue &b) { return a.startMs < b.startMs; });
    QString out;
    int n = 0;
    for (const Cue &c : cues) {
        QString text = c.text.trimmed();
        // An arrow in the text would read as a timing line to a player.
        while (text.contains(QLatin1String("-->"))) // "--->" leaves one behind
            text.replace(QLatin1String("-->"), QLatin1String("->"));
        // Drops cues without text or without a positive duration. The counter rises only for cues
        // that are written, so the numbering has no gaps.
        if (text.isEmpty() || c.endMs <= c.startMs) continue;
        out += QString::number(++n) + u'\n' + srtTime(c.startMs) + QLatin1String(" --> ") + srtTime(c.endMs) +
               u'\n' + text + QLatin1String("\n\n");
    }
    if (n == 0) return std::nullopt;
    return out.toUtf8();
}

// ---- WebVTT

// "mm:ss.ttt" or "hh:mm:ss.ttt"; -1 when it is neither.
qint64 vttTime(const QString &t) {
    static const QRegularExpression re(QStringLiteral("^(?:(\\d{1,5}):)?([0-5]\\d):([0-5]\\d)\\.(\\d{3})$"));
    const auto m = re.match(t);
    if (!m.hasMatch()) return -1;
    // "01:02.500" has no hour, and the empty capture reads as 0: (0 * 60 + 1) * 60 + 2 = 62
    // seconds, so 62500. The pattern's limit of five hour digits keeps the result far from
    // overflow.
    return ((m.captured(1).toLongLong() * 60 + m.captured(2).toLongLong()) * 60 +
            m.captured(3).toLongLong()) *
               1000 +
           m.captured(4).toLongLong();
}

// Cue text markup: italic, bold and underline stay; voices, classes,
// ruby and inner time stamps go; character references are resolved.
QString vttText(QString text) {
    // The name ends at the first character that is no letter or digit, so an inner time stamp
    // yields only digits and is dropped. A '<' without a later '>' does not match and stays as
    // text.
    static const QRegularExpression tag(QStringLiteral("<(/?)([A-Za-z0-9]*)[^>]*>"));
    QString out;
    qsizetype at = 0;
    for (auto it = tag.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out += text.mid(at, m.capturedStart() - at);
        at = m.capturedEnd();
        const QString name = m.captured(2).toLower();
        // A kept tag is rebuilt from its slash and name alone, which removes any class or
        // annotation attached to it.
        if (name == QLatin1String("i") || name == QLatin1String("b") || name == QLatin1String("u"))
            out += u'<' + m.captured(1) + name + u'>';
    }
    out += text.mid(at);
    // References are resolved after the tags are gone, so an escaped '<' is not taken for the
    // start of one.
    out.replace(QLatin1String("&lt;"), QLatin1String("<"));
    out.replace(QLatin1String("&gt;"), QLatin1String(">"));
    out.replace(QLatin1String("&nbsp;"), QString(QChar(0xA0)));
    out.replace(QLatin1String("&lrm;"), QString(QChar(0x200E)));
    out.replace(QLatin1String("&rlm;"), QString(QChar(0x200F)));
    // Must come last: "&amp;lt;" stands for the text "&lt;", and resolving the ampersand first
    // would turn it into "<".
    out.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return out;
}

std::optional<QByteArray> fromWebVtt(const QByteArray &data) {
    // A line holding only spaces or tabs also separates blocks.
    const QStringList blocks =
        normalisedLines(data).split(QRegularExpression(QStringLiteral("\\n[ \\t]*\\n")), Qt::SkipEmptyParts);
    std::vector<Cue> cues;
    for (const QString &block : blocks) {
        QStringList lines = block.split(u'\n');
        // With three line ends in a row the separator uses up two and the third opens the next
        // block. Left there, it would count as one of the two lines searched for the timing.
        while (!lines.isEmpty() && lines.first().trimmed().isEmpty())
            lines.removeFirst();
        // The timing line is the first or, after a cue identifier, the second.
        int timing = -1;
        for (int i = 0; i < std::min<int>(2, int(lines.size())); ++i)
            if (lines[i].contains(QLatin1String("-->"))) {
                timing = i;
                break;
            }
        if (timing < 0) continue; // the header, NOTE, STYLE, REGION
        const QString line = lines[timing];
        const qsizetype arrow = line.indexOf(QLatin1String("-->"));
        const qint64 start = vttTime(line.left(arrow).trimmed());
        QString rest = line.mid(arrow + 3).trimmed();
        // "00:05.000 align:start" leaves "00:05.000"; vttTime matches the whole text and would
        // refuse the settings.
        rest = rest.section(QRegularExpression(QStringLiteral("[ \\t]")), 0, 0); // cue settings follow
        const qint64 end = vttTime(rest);
        // An unreadable time costs only this cue; the others are still converted.
        if (start < 0 || end < 0) continue;
        cues.push_back({start, end, vttText(lines.mid(timing + 1).join(u'\n'))});
    }
    return srtOf(std::move(cues));
}

// ---- TTML

// Times beyond this (over three years) are no subtitle's, and would overflow.
constexpr double kMaxSeconds = 1e8;

// Units for times given in frames and ticks. These values apply when the root element names none.
struct Rates {
    double frameRate = 30;
    double tickRate = 1;
};

// Clock time ("00:00:01.500", "00:00:01:12" with frames) or an offset
// ("1.5s", "40f", "1200t", "100ms", "2m", "1h"); -1 when it is neither.
qint64 ttmlTime(const QString &text, const Rates &rates) {
    const QString t = text.trimmed();
    static const QRegularExpression clock(
        QStringLiteral("^(\\d+):(\\d{2}):(\\d{2})(?:(\\.\\d+)|:(\\d+)(?:\\.(\\d+))?)?$"));
    if (const auto m = clock.match(t); m.hasMatch()) {
        double seconds =
            m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
        if (!m.captured(4).isEmpty()) seconds += m.captured(4).toDouble();
        if (!m.captured(5).isEmpty() && rates.frameRate > 0)
            seconds += m.captured(5).toDouble() / rates.frameRate;
        return qint64(seconds * 1000 + 0.5);
    }
    static const QRegularExpression offset(QStringLiteral("^(\\d+(?:\\.\\d+)?)(h|ms|m|s|f|t)$"));
    if (const auto m = offset.match(t); m.hasMatch()) {
        const double v = m.captured(1).toDouble();
        const QString unit = m.captured(2);
        double seconds = 0;
        if (unit == QLatin1String("h"))
            seconds = v * 3600;
        else if (unit == QLatin1String("m"))
            seconds = v * 60;
        else if (unit == QLatin1String("s"))
            seconds = v;
        else if (unit == QLatin1String("ms"))
            seconds = v / 1000;
        else if (unit == QLatin1String("f"))
            seconds = rates.frameRate > 0 ? v / rates.frameRate : -1;
        else
            seconds = rates.tickRate > 0 ? v / rates.tickRate : -1;
        // The -1 set for an unusable rate is turned away here as well. "15000000t" at a tick rate
        // of 10000000 gives 1.5 seconds, so 1500; adding 0.5 rounds to the nearest millisecond,
        // where the cast alone would cut.
        return seconds >= 0 && seconds < kMaxSeconds ? qint64(seconds * 1000 + 0.5) : -1;
    }
    return -1;
}

// Compares the local name only, so "ttp:frameRate" and "tts:fontStyle" are found whatever prefix
// the document uses. An absent attribute and an empty one both give "".
QString attribute(const QXmlStreamReader &r, const char *localName) {
    for (const auto &a : r.attributes())
        if (a.name() == QLatin1String(localName)) return a.value().toString();
    return {};
}

// Stands for <br/> until the cue's white space is tidied.
constexpr QChar kBreak(0x2028);

std::optional<QByteArray> fromTtml(const QByteArray &data) {
    QXmlStreamReader r(data);
    Rates rates;
    std::vector<Cue> cues;
    // Begin times of the enclosing timed elements: children count from them.
    std::vector<qint64> offsets{0};
    // One entry for each open element, pushed at its start and popped at its end; offsets holds
    // one more, the 0 at the bottom. Each way through the start branch must push to both, or a
    // later end would be matched with the wrong element.
    std::vector<bool> timedHere;
    bool inP = false;
    int italic = 0;
    Cue cue;
    bool sawRoot = false;
    while (!r.atEnd()) {
        const auto token = r.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const auto name = r.name();
            if (!sawRoot) {
                if (name != QLatin1String("tt")) return std::nullopt;
                sawRoot = true;
                // The rates are read before the first time is parsed, because the root may itself
                // carry a begin in frames or ticks.
                if (const QString f = attribute(r, "frameRate"); !f.isEmpty()) rates.frameRate = f.toDouble();
                if (const QString t = attribute(r, "tickRate"); !t.isEmpty()) rates.tickRate = t.toDouble();
            }
            const QString beginText = attribute(r, "begin");
            const qint64 begin = beginText.isEmpty() ? 0 : ttmlTime(beginText, rates);
            // Gives up the whole document, since everything inside this element would count from
            // an unknown point.
            if (begin < 0) return std::nullopt;
            // Still the parent's begin: this element's own is pushed further down.
            const qint64 base = offsets.back();
            if (name == QLatin1String("p") && !inP) {
                inP = true;
                cue = {};
                cue.startMs = base + begin;
                const QString endText = attribute(r, "end");
                const QString durText = attribute(r, "dur");
                // An end counts from the parent's begin, a duration from the cue's own. Under a
                // parent starting at 10 s, a begin of 1 s with an end of 4 s gives 11000 to 14000;
                // with a duration of 4 s it gives 11000 to 15000.
                if (!endText.isEmpty()) {
                    const qint64 end = ttmlTime(endText, rates);
                    cue.endMs = end < 0 ? -1 : base + end;
                } else if (!durText.isEmpty()) {
                    const qint64 dur = ttmlTime(durText, rates);
                    cue.endMs = dur < 0 ? -1 : cue.startMs + dur;
                } else {
                    cue.endMs = -1;
                }
            } else if (inP && name == QLatin1String("br")) {
                cue.text += kBreak;
            } else if (inP && name == QLatin1String("span") &&
                       attribute(r, "fontStyle") == QLatin1String("italic")) {
                cue.text += QLatin1String("<i>");
                ++italic;
                timedHere.push_back(true); // marks the span as italic for its end
                offsets.push_back(base);
                // Both stacks already have their entry; going on would push a second one.
                continue;
            }
            timedHere.push_back(false);
            offsets.push_back(base + begin);
        } else if (token == QXmlStreamReader::EndElement) {
            const bool wasItalic = !timedHere.empty() && timedHere.back();
            if (!timedHere.empty()) timedHere.pop_back();
            // The bottom 0 stays, so offsets.back() has an element to read at the next start.
            if (offsets.size() > 1) offsets.pop_back();
            if (wasItalic && italic > 0) {
                cue.text += QLatin1String("</i>");
                --italic;
            }
            if (inP && r.name() == QLatin1String("p")) {
                inP = false;
                // White space in the markup is layout, not text: runs become one space.
                QStringList lines = cue.text.split(kBreak);
                for (QString &l : lines)
                    l = l.simplified();
                cue.text = lines.join(u'\n').trimmed();
                // A missing or unreadable end drops this cue alone, while an unreadable begin
                // rejects the document.
                if (cue.endMs >= 0) cues.push_back(cue);
            }
        } else if (token == QXmlStreamReader::Characters && inP) {
            // Line ends in the markup are layout; only <br/> breaks a line.
            QString t = r.text().toString();
            t.replace(u'\n', u' ');
            cue.text += t;
        }
    }
    // Markup that breaks off or is not well formed gives no result, even if cues had been read by
    // then.
    if (r.hasError() || !sawRoot) return std::nullopt;
    return srtOf(std::move(cues));
}

} // namespace

SubtitleFormat subtitleFormat(const QByteArray &data) {
    const QByteArray head = withoutBom(data).left(4096).trimmed();
    // The word must stand alone or be followed by a blank, a tab or a line end, so "WEBVTTX" is
    // not accepted.
    if (head.startsWith("WEBVTT") &&
        (head.size() == 6 || head[6] == ' ' || head[6] == '\t' || head[6] == '\n' || head[6] == '\r'))
        return SubtitleFormat::webVtt;
    // An XML declaration may come first, so the root tag is looked for anywhere in these bytes,
    // with or without a namespace prefix.
    if (head.startsWith('<') && (head.contains("<tt ") || head.contains("<tt>") || head.contains(":tt ")))
        return SubtitleFormat::ttml;
    // A cue number on its own line, then a time with a comma before the milliseconds, where WebVTT
    // has a point.
    static const QRegularExpression srt(QStringLiteral("^\\d+\\s*\\n\\d+:\\d{2}:\\d{2},\\d{3} --> "));
    if (srt.match(QString::fromUtf8(head).replace(QLatin1String("\r\n"), QLatin1String("\n"))).hasMatch())
        return SubtitleFormat::srt;
    return SubtitleFormat::unknown;
}

std::optional<QByteArray> toSrt(const QByteArray &data) {
    switch (subtitleFormat(data)) {
    case SubtitleFormat::webVtt:
        return fromWebVtt(data);
    case SubtitleFormat::ttml:
        return fromTtml(data);
    case SubtitleFormat::srt:
        // Apart from the byte order mark the bytes are returned as they came: nothing is sorted,
        // renumbered or dropped.
        return withoutBom(data);
    case SubtitleFormat::unknown:
        break;
    }
    return std::nullopt;
}

} // namespace kirondo
