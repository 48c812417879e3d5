// The film list reader: any bytes (plain or xz) are read to the end or to a
// clean error; every entry it gives holds valid UTF-8, fields within the
// limit and only usable http(s) addresses. The address helpers get the
// same bytes.
#include "filmlist/filmlist_reader.h"
#include "fuzz_support.h"

#include <QBuffer>

using namespace kirondo;
using namespace kirondo::filmlist;

namespace {

// Schemes are case-insensitive; the reader keeps an address as written.
bool isWebAddress(const std::string &s) {
    const QString a = QString::fromStdString(s);
    return a.startsWith(u"http://", Qt::CaseInsensitive) || a.startsWith(u"https://", Qt::CaseInsensitive);
}

void checkText(const std::string &s) {
    FUZZ_CHECK(validUtf8(s.data(), s.size()), QString::fromStdString(s));
    FUZZ_CHECK(s.size() <= FilmListReader::kMaxFieldBytes);
}

// Every address is usable or empty (the main one too: the reader leaves the
// decision about an entry without one to the index).
void checkAddress(const std::string &s) {
    checkText(s);
    if (!s.empty()) FUZZ_CHECK(isWebAddress(s), QString::fromStdString(s));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    QByteArray bytes = fuzz::bytes(data, size);
    QBuffer source(&bytes);
    source.open(QIODevice::ReadOnly);
    FilmListReader reader(source);
    FilmRecord r;
    int entries = 0;
    for (;;) {
        const FilmListReader::Status s = reader.next(r);
        if (s != FilmListReader::Status::Entry) {
            FUZZ_CHECK(s == FilmListReader::Status::End || !reader.error().isEmpty());
            break;
        }
        ++entries;
        FUZZ_CHECK(entries <= reader.entriesSeen());
        for (const std::string *t : {&r.channel, &r.topic, &r.title, &r.description, &r.geo})
            checkText(*t);
        checkAddress(r.url);
        for (const std::string *a : {&r.urlSmall, &r.urlHd, &r.website, &r.subtitleUrl})
            checkAddress(*a);
    }
    FUZZ_CHECK(reader.skipped() <= reader.entriesSeen());

    // The address helpers on pieces of the same bytes.
    const QList<QByteArray> parts = fuzz::pieces(bytes);
    const std::string main = parts.value(0).toStdString();
    const std::string field = parts.value(1).toStdString();
    for (const bool needPath : {false, true}) {
        const std::string a = repairAddress(main, needPath);
        if (!a.empty()) FUZZ_CHECK(isWebAddress(a), QString::fromStdString(a));
    }
    const std::string v = resolveVariant(main, field);
    if (!v.empty()) FUZZ_CHECK(isWebAddress(v), QString::fromStdString(v));
    return 0;
}
