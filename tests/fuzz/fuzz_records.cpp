// Reading records: any answer text goes through the JSON reader, and every
// value through the text form, the integer reading and the display formats.
#include "core/cache.h"
#include "core/error.h"
#include "core/json_read.h"
#include "core/records.h"
#include "fuzz_support.h"
#include "wire/json.h"

#include <QRegularExpression>
#include <charconv>
#include <cmath>

using namespace kirondo;

namespace {

bool isDisplayDate(const QString &s) {
    static const QRegularExpression re(QStringLiteral(R"(^\d{2}\.\d{2}\.-?\d+ \d{2}:\d{2}$)"));
    return re.match(s).hasMatch();
}

bool isDisplayDuration(const QString &s) {
    static const QRegularExpression re(QStringLiteral(R"(^(\d+ min|\d+h \d+min)$)"));
    return re.match(s).hasMatch();
}

void checkReal(double x) {
    const QString t = realText(x);
    if (!std::isfinite(x)) return;
    const QByteArray b = t.toLatin1();
    double back = 0;
    const auto res = std::from_chars(b.constData(), b.constData() + b.size(), back);
    FUZZ_CHECK(res.ec == std::errc() && res.ptr == b.constData() + b.size(), t);
    FUZZ_CHECK(back == x, t);
    FUZZ_CHECK(t.contains(u'.'), t);
}

void checkValue(const Json &v) {
    const QString text = textForm(v);
    const qint64 n = readInt(v);
    if (v.is_number_integer() && !v.is_number_unsigned()) FUZZ_CHECK(n == v.get<qint64>(), text);
    if (v.is_number_float()) checkReal(v.get<double>());
    const QString date = fmtDate(v);
    FUZZ_CHECK(date == text || isDisplayDate(date), text, date);
    FUZZ_CHECK(isDisplayDuration(fmtDur(v)), fmtDur(v));
    Cache::chName(v);
}

void walk(const Json &v) {
    checkValue(v);
    if (v.is_object()) {
        for (const auto &[key, member] : v.items())
            walk(member);
        sortKeyTitle(v);
        sortKeySeries(v);
        sortKeyChannel(v);
        sortKeyDate(v);
        FUZZ_CHECK(sortKeyDuration(v).size() >= 8);
        const auto pairs = mediaPairs(v);
        const Json *links = member(v, "links_media");
        FUZZ_CHECK(pairs.size() == (links && links->is_array() ? qsizetype(links->size() / 2) : 0));
    } else if (v.is_array()) {
        for (const Json &e : v)
            walk(e);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray b = fuzz::bytes(data, size);
    // The whole input also as one date text.
    const QString asText = QString::fromUtf8(b);
    const QString date = fmtDate(asText);
    FUZZ_CHECK(date == asText || isDisplayDate(date), asText, date);

    Json value;
    try {
        value = readJson(std::string_view(b.constData(), size));
    } catch (const Error &) {
        return 0;
    }
    // The channel list for display names, as the cache would hold it.
    Cache::setForTesting(value.is_array() ? value : Json::array(), Json::array());
    walk(value);
    // What is read can be written out again (the cache stores lists as text).
    value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return 0;
}
