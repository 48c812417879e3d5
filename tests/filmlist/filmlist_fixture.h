/*
 * Builds film lists as UTF-8 JSON text: list() takes the opening from header(), appends one array
 * per entry and closes the object, and xz() can compress the result. The text is joined by hand
 * because the keys Filmliste and X repeat within one object, which a JSON object class would not
 * keep. An entry's values are matched to columns by position only, so fields() and columns() must
 * keep the same order and length, 20 each.
 */
#pragma once
// Small hand-written film lists for the tests: entries by named fields,
// written in the list's JSON shape, optionally xz-compressed.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <lzma.h>

namespace fixture {

// Fields left unset stay empty and are written as empty strings, so a test names only what it
// needs.
struct E {
    QString channel, topic, title, date, time, duration, size, description, url, website, subtitle, rtmp,
        small, hd, datumL, geo;
};

inline QByteArray jsonString(const QString &s) {
    QByteArray out = "\"";
    for (const char c : s.toUtf8()) {
        // Where char is signed, the bytes of ö or ß are negative and would land in the control
        // character branch below.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0')).toLatin1();
        } else {
            out += c;
        }
    }
    return out + "\"";
}

inline QStringList fields(const E &e) {
    // The empty strings hold the places of Url RTMP Klein, Url RTMP HD and Url History, which an
    // entry cannot set; the last value is the text false, not a JSON boolean.
    return {e.channel,  e.topic,  e.title,       e.date,    e.time,
            e.duration, e.size,   e.description, e.url,     e.website,
            e.subtitle, e.rtmp,   e.small,       QString(), e.hd,
            QString(),  e.datumL, QString(),     e.geo,     QStringLiteral("false")};
}

inline QByteArray array(const QStringList &values) {
    QByteArray out = "[";
    for (int i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        out += jsonString(values[i]);
    }
    return out + "]";
}

inline QStringList columns() {
    return {QStringLiteral("Sender"),
            QStringLiteral("Thema"),
            QStringLiteral("Titel"),
            QStringLiteral("Datum"),
            QStringLiteral("Zeit"),
            QStringLiteral("Dauer"),
            QStringLiteral("Größe [MB]"),
            QStringLiteral("Beschreibung"),
            QStringLiteral("Url"),
            QStringLiteral("Website"),
            QStringLiteral("Url Untertitel"),
            QStringLiteral("Url RTMP"),
            QStringLiteral("Url Klein"),
            QStringLiteral("Url RTMP Klein"),
            QStringLiteral("Url HD"),
            QStringLiteral("Url RTMP HD"),
            QStringLiteral("DatumL"),
            QStringLiteral("Url History"),
            QStringLiteral("Geo"),
            QStringLiteral("neu")};
}

inline QByteArray header(const QString &listId = QStringLiteral("0123456789abcdef0123456789abcdef"),
                         const QString &local = QStringLiteral("12.10.2026, 22:19")) {
    // Leaves the object open, so this is not valid JSON until list() or the caller adds the
    // closing brace. Only the first time follows the local argument; the second stays fixed.
    return "{\"Filmliste\":" +
           array({local, QStringLiteral("12.10.2026, 20:19"), QStringLiteral("3"), QStringLiteral("Crawler"),
                  listId}) +
           ",\"Filmliste\":" + array(columns());
}

inline QByteArray list(const QList<E> &entries,
                       const QString &listId = QStringLiteral("0123456789abcdef0123456789abcdef"),
                       const QString &local = QStringLiteral("12.10.2026, 22:19")) {
    QByteArray out = header(listId, local);
    for (const E &e : entries)
        out += ",\"X\":" + array(fields(e));
    return out + "}";
}

inline QByteArray xz(const QByteArray &plain) {
    // Room for the worst case, since the one-shot encoder below fails when its output does not
    // fit.
    QByteArray out(int(lzma_stream_buffer_bound(std::size_t(plain.size()))), Qt::Uninitialized);
    std::size_t pos = 0;
    // Preset 1 favours speed over size. On failure the result is an empty array, which callers
    // have to tell from real data themselves.
    if (lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr,
                                reinterpret_cast<const uint8_t *>(plain.constData()),
                                std::size_t(plain.size()), reinterpret_cast<uint8_t *>(out.data()), &pos,
                                std::size_t(out.size())) != LZMA_OK)
        return {};
    // The encoder has moved pos to the end of what it wrote; the uninitialised rest of the buffer
    // is cut off.
    out.resize(qsizetype(pos));
    return out;
}

} // namespace fixture
