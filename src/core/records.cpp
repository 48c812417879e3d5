#include "core/records.h"

#include "core/cache.h"
#include "core/item_view.h"

#include <QDate>
#include <QTime>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

namespace kirondo {
namespace {

// Converts by length, not up to a terminator, so a NUL inside a JSON string does not cut the text
// short.
QString fromStd(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Optional sign followed by at least one ASCII digit, nothing else; nullopt on
// anything else or on overflow.
std::optional<qint64> parseDecimal(QStringView s) {
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    // Catches both the empty text and a sign with nothing after it, such as "-".
    if (i == s.size()) return std::nullopt;
    // Accumulate negatively so that the smallest qint64 still fits.
    qint64 acc = 0;
    constexpr qint64 minValue = std::numeric_limits<qint64>::min();
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const int d = c - u'0';
        // Tested before multiplying, since signed overflow is undefined. With acc at
        // -922337203685477580, a next digit 8 gives exactly that limit and is accepted, reaching
        // the minimum; a 9 gives the limit -922337203685477579, so the number is refused.
        if (acc < (minValue + d) / 10) return std::nullopt;
        acc = acc * 10 - d;
    }
    if (negative) return acc;
    // The minimum has no positive counterpart: "-9223372036854775808" was returned above, but the
    // same digits without the minus must fail.
    if (acc == minValue) return std::nullopt;
    return -acc;
}

// A fixed number of ASCII digits at s[pos]; advances pos.
bool digits(QStringView s, qsizetype &pos, int count, int &out) {
    // On failure neither pos nor out is changed, because both are written only after the last
    // digit has been checked.
    if (pos + count > s.size()) return false;
    int v = 0;
    for (int k = 0; k < count; ++k) {
        const char16_t c = s[pos + k].unicode();
        if (c < u'0' || c > u'9') return false;
        v = v * 10 + (c - u'0');
    }
    pos += count;
    out = v;
    return true;
}

// False at the end of the text too, so callers can look ahead without a bounds check of their own.
bool isDigit(QStringView s, qsizetype pos) {
    return pos < s.size() && s[pos].unicode() >= u'0' && s[pos].unicode() <= u'9';
}

// Result of parseIso: in UTC when the text named a zone, otherwise the fields as written. Seconds
// are checked while parsing but not kept, as the display stops at minutes.
struct Stamp {
    QDate date;
    int hour = 0, minute = 0;
};

// ISO 8601 calendar date with optional time and zone, extended or basic form.
std::optional<Stamp> parseIso(QStringView s) {
    qsizetype pos = 0;
    int sign = 1;
    const bool signedYear = pos < s.size() && (s[pos] == u'+' || s[pos] == u'-');
    if (signedYear) {
        sign = s[pos] == u'-' ? -1 : 1;
        ++pos;
    }
    // The year: four digits; a signed (expanded) year may have up to six.
    qsizetype run = 0;
    // Measures the leading digits without consuming them. Their number and the character after
    // them decide between "2024-05-01" (four, then '-') and "20240501" (eight).
    while (isDigit(s, pos + run))
        ++run;
    int year = 0, month = 0, day = 0;
    const bool extendedDate = pos + run < s.size() && s[pos + run] == u'-';
    if (extendedDate) {
        if (run < 4 || run > (signedYear ? 6 : 4)) return std::nullopt;
        if (!digits(s, pos, int(run), year)) return std::nullopt;
        ++pos; // '-'
        if (!digits(s, pos, 2, month)) return std::nullopt;
        if (pos >= s.size() || s[pos] != u'-') return std::nullopt;
        ++pos;
        if (!digits(s, pos, 2, day)) return std::nullopt;
    } else {
        // Without separators the length of the year cannot be told from the digits, so the basic
        // form takes exactly eight and no sign.
        if (signedYear || run != 8) return std::nullopt;
        if (!digits(s, pos, 4, year) || !digits(s, pos, 2, month) || !digits(s, pos, 2, day))
            return std::nullopt;
    }
    // A third day digit, as in "2024-05-011", makes the whole text invalid.
    if (isDigit(s, pos)) return std::nullopt;
    year *= sign;
    // QDate rejects days the month does not have, such as 30 February, and the year 0.
    const QDate date(year, month, day);
    if (!date.isValid() || date.month() != month || date.day() != day) return std::nullopt;

    Stamp st;
    st.date = date;
    // A date alone keeps the 00:00 of Stamp's defaults.
    if (pos == s.size()) return st;
    if (s[pos] != u'T' && s[pos] != u' ') return std::nullopt;
    ++pos;

    int hour = 0, minute = 0, second = 0;
    if (!digits(s, pos, 2, hour)) return std::nullopt;
    if (pos < s.size() && (s[pos] == u':' || isDigit(s, pos))) {
        // The first separator fixes the style for the rest of the time: after "10:30" the seconds
        // need a colon, after "1030" they must follow directly.
        const bool extended = s[pos] == u':';
        if (extended) ++pos;
        if (!digits(s, pos, 2, minute)) return std::nullopt;
        if (pos < s.size() && ((extended && s[pos] == u':') || (!extended && isDigit(s, pos)))) {
            if (extended) ++pos;
            if (!digits(s, pos, 2, second)) return std::nullopt;
            if (pos < s.size() && (s[pos] == u'.' || s[pos] == u',')) {
                ++pos;
                if (!isDigit(s, pos)) return std::nullopt;
                while (isDigit(s, pos))
                    ++pos;
            }
        }
    }
    // Hour 24 and a leap second of 60 are both refused.
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;

    // No zone: the time is taken as written and not shifted.
    if (pos == s.size()) {
        st.hour = hour;
        st.minute = minute;
        return st;
    }

    // Zone designator: Z, or ±hh, ±hh:mm, ±hhmm.
    int offsetMinutes = 0;
    if (s[pos] == u'Z' || s[pos] == u'z') {
        ++pos;
    } else if (s[pos] == u'+' || s[pos] == u'-') {
        const int zsign = s[pos] == u'-' ? -1 : 1;
        ++pos;
        int zh = 0, zm = 0;
        if (!digits(s, pos, 2, zh)) return std::nullopt;
        if (pos < s.size()) {
            // "+05:30" and "+0530" both reach the same digits call; "+05:" fails there, because
            // two digits must follow the colon.
            if (s[pos] == u':') ++pos;
            if (!digits(s, pos, 2, zm)) return std::nullopt;
        }
        if (zh > 23 || zm > 59) return std::nullopt;
        offsetMinutes = zsign * (zh * 60 + zm);
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;

    // Local fields minus the offset give UTC; offsets are whole minutes, so
    // the dropped seconds never change the result.
    int minutes = hour * 60 + minute - offsetMinutes;
    int dayShift = 0;
    // Both parts are below 24 hours, so the result lies between -1439 and 2878 and a shift of one
    // day is enough. "2024-03-01T00:30+02:00" gives 30 - 120 = -90, then 1350, which is 22:30 on
    // 29 February.
    if (minutes < 0) {
        minutes += 1440;
        dayShift = -1;
    } else if (minutes >= 1440) {
        minutes -= 1440;
        dayShift = 1;
    }
    st.date = date.addDays(dayShift);
    if (!st.date.isValid()) return std::nullopt;
    st.hour = minutes / 60;
    st.minute = minutes % 60;
    return st;
}

QString lowered(QString text) {
    // ASCII only (most keys): A-Z are the only letters that change, so one
    // pass does what the general case mapping does per code point.
    const auto *u = reinterpret_cast<char16_t *>(text.data());
    const auto *end = u + text.size();
    if (std::all_of(u, end, [](char16_t c) { return c < 0x80; })) {
        for (auto *c = reinterpret_cast<char16_t *>(text.data()); c != end; ++c)
            if (*c >= u'A' && *c <= u'Z') *c = char16_t(*c + (u'a' - u'A'));
        return text;
    }
    return std::move(text).toLower();
}

} // namespace

QString realText(double x) {
    if (std::isnan(x)) return QStringLiteral("NaN");
    if (std::isinf(x)) return x < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");

    // Shortest round-trip digits in scientific form: d[.ddd]e±XX.
    char buf[64];
    // The longest such text, sign and exponent included, is far shorter than the buffer, so the
    // error code is not looked at.
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::string out;
    // The sign is set aside so that the positions below count from the first digit. Negative zero
    // keeps its sign this way and becomes "-0.0".
    if (!sci.empty() && sci[0] == '-') {
        out = "-";
        sci.erase(0, 1);
    }
    const auto e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    const int exponent = std::stoi(sci.substr(e + 1));
    std::string digitsText;
    for (char c : mantissa)
        if (c != '.') digitsText += c;
    const int n = int(digitsText.size());

    if (exponent >= -6 && exponent < 21) {
        // The point's place among the n digits. 1.5e-4 gives -3, so three zeros go in front:
        // "0.00015". 1.5e3 gives 4 with n = 2, so two zeros are appended: "1500.0". 3.75 gives 1
        // and is split after the first digit.
        const int point = exponent + 1; // digits before the point
        if (point <= 0) {
            out += "0." + std::string(size_t(-point), '0') + digitsText;
        } else if (point >= n) {
            out += digitsText + std::string(size_t(point - n), '0') + ".0";
        } else {
            out += digitsText.substr(0, size_t(point)) + "." + digitsText.substr(size_t(point));
        }
    } else {
        // The exponent is below -6 or at least 21 here, so it cannot be 0 and the test for > 0 is
        // enough to pick the sign.
        out += digitsText.substr(0, 1) + "." + (n > 1 ? digitsText.substr(1) : std::string("0")) + "e" +
               (exponent > 0 ? "+" : "-") + std::to_string(std::abs(exponent));
    }
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

QString textForm(const Json &v) {
    switch (v.type()) {
    case Json::value_t::string:
        return fromStd(v.get_ref<const std::string &>());
    case Json::value_t::number_integer:
        return QString::number(v.get<qint64>());
    case Json::value_t::number_unsigned:
        return QString::number(v.get<quint64>());
    case Json::value_t::number_float:
        return realText(v.get<double>());
    case Json::value_t::boolean:
        return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::null:
    case Json::value_t::discarded:
        return {};
    default:
        // The replace handler matters: by default dump throws on a string that is not valid UTF-8.
        return fromStd(v.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

qint64 readInt(const Json &v) {
    if (v.is_number_integer()) {
        // The library counts unsigned values as integers too, so they are split off first. One
        // above the qint64 maximum would turn negative in the cast and reads as 0 instead.
        if (v.is_number_unsigned()) {
            const auto u = v.get<quint64>();
            return u > quint64(std::numeric_limits<qint64>::max()) ? 0 : qint64(u);
        }
        return v.get<qint64>();
    }
    if (v.is_string()) {
        return parseDecimal(fromStd(v.get_ref<const std::string &>())).value_or(0);
    }
    if (v.is_null()) return 0;
    // Booleans and reals end up here, as do arrays and objects. Their text holds letters, a point
    // or brackets, so the parse fails and the result is 0.
    return parseDecimal(textForm(v)).value_or(0);
}

// The pointer refers into obj, so use it only while obj lives and is not modified.
const Json *member(const Json &obj, const char *key) {
    if (!obj.is_object()) return nullptr;
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

QString textOf(const Json &obj, const char *key) {
    const Json *m = member(obj, key);
    return m ? textForm(*m) : QString();
}

// "2024-05-01T10:30+02:00" comes out as "01.05.2024 08:30".
QString fmtDate(const QString &text) {
    if (text.isEmpty()) return {};
    const auto st = parseIso(text);
    if (!st) return text;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%d %02d:%02d", st->date.day(), st->date.month(),
                  st->date.year(), st->hour, st->minute);
    return QString::fromLatin1(buf);
}

QString fmtDate(const Json &v) {
    if (v.is_null()) return {};
    return fmtDate(textForm(v));
}

QString fmtDur(const Json &v) {
    // 5400 gives h = 1 and m = 1800 / 60 = 30, shown as "1h 30min". Leftover seconds are cut, so
    // 119 shows as "1 min".
    const qint64 s = readInt(v);
    const qint64 h = s / 3600;                        // truncated toward zero
    const qint64 m = ((s % 3600) + 3600) % 3600 / 60; // remainder taken in 0..3599
    if (h <= 0) return QString::number(m) + QStringLiteral(" min");
    return QString::number(h) + QStringLiteral("h ") + QString::number(m) + QStringLiteral("min");
}

QString sortKeyTitle(const Json &item) { return lowered(ItemView(item).title()); }

QString sortKeySeries(const Json &item) { return lowered(ItemView(item).seriesTitle()); }

QString sortKeyChannel(const Json &item) {
    const Json *ch = ItemView(item).channel();
    return ch ? Cache::chName(*ch).toLower() : QString();
}

QString sortKeyDate(const Json &item) {
    const Json *d = ItemView(item).date();
    return d ? textForm(*d) : QString();
}

QString sortKeyDuration(const Json &item) {
    const Json *d = ItemView(item).duration();
    return QString::number(d ? readInt(*d) : 0).rightJustified(8, u'0');
}

QList<QPair<QString, QString>> mediaPairs(const Json &item) {
    QList<QPair<QString, QString>> pairs;
    const Json *links = ItemView(item).linksMedia();
    if (!links || !links->is_array()) return pairs;
    for (std::size_t k = 0; 2 * k + 1 < links->size(); ++k)
        pairs.append({textForm((*links)[2 * k]), textForm((*links)[2 * k + 1])});
    return pairs;
}

} // namespace kirondo
