/*
 * Finds the address of a page's preview picture by scanning the raw bytes for meta tags, without
 * building a document tree. previewPictureAddress() goes from one "<" to the next and hands each
 * meta tag to readMeta(), which moves the shared position past it. An og:image ends the scan at
 * once, while a twitter:image is only held in case none follows. The chosen text has its character
 * references decoded and is then resolved against the page's own address.
 */
#include "service/picture_page.h"

#include <QHash>

namespace kirondo::service {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through unaltered.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

struct MetaTag {
    QByteArray key; // property or name, lower-cased
    QByteArray content;
    bool closed = false; // ended by ">", not by the end of the text
};

// Reads the attributes of one tag from pos (just after "<meta") up to its
// ">"; pos ends after it.
MetaTag readMeta(const QByteArray &html, qsizetype &pos) {
    MetaTag tag;
    // Null means not seen yet, empty means seen without a value; the rule that the first one
    // counts rests on this difference.
    QByteArray property;
    QByteArray name;
    bool hasContent = false;
    const qsizetype n = html.size();
    while (pos < n) {
        while (pos < n && (isSpace(html[pos]) || html[pos] == '/'))
            ++pos;
        if (pos >= n) break;
        if (html[pos] == '>') {
            ++pos;
            tag.closed = true;
            break;
        }
        QByteArray attr;
        while (pos < n && !isSpace(html[pos]) && html[pos] != '=' && html[pos] != '>' && html[pos] != '/')
            attr += lower(html[pos++]);
        while (pos < n && isSpace(html[pos]))
            ++pos;
        QByteArray value;
        if (pos < n && html[pos] == '=') {
            ++pos;
            while (pos < n && isSpace(html[pos]))
                ++pos;
            if (pos < n && (html[pos] == '"' || html[pos] == '\'')) {
                const char quote = html[pos++];
                const qsizetype end = html.indexOf(quote, pos);
                // A missing closing quote swallows the rest of the text. The tag then stays
                // unclosed and the caller discards it.
                const qsizetype stop = end < 0 ? n : end;
                value = html.mid(pos, stop - pos);
                pos = end < 0 ? n : end + 1;
            } else {
                const qsizetype start = pos;
                // A slash does not end an unquoted value, so content=/img/a.jpg stays whole.
                while (pos < n && !isSpace(html[pos]) && html[pos] != '>')
                    ++pos;
                value = html.mid(start, pos - start);
            }
        }
        if (attr.isEmpty()) {
            // A stray character that starts no attribute: skip it.
            if (value.isEmpty() && pos < n && html[pos] != '>') ++pos;
            continue;
        }
        // The first of each attribute counts, as in a browser.
        if (attr == "property" && property.isNull())
            property = value.isNull() ? QByteArray("") : value;
        else if (attr == "name" && name.isNull())
            name = value.isNull() ? QByteArray("") : value;
        else if (attr == "content" && !hasContent) {
            tag.content = value;
            hasContent = true;
        }
    }
    // A non-empty property wins over name, whichever comes first in the tag.
    tag.key = (!property.isEmpty() ? property : name).trimmed().toLower();
    return tag;
}

} // namespace

// Works in a single pass and never decodes its own output: "&amp;lt;" becomes "&lt;", not "<".
QString decodeCharacterReferences(const QString &text) {
    static const QHash<QString, QString> named = {
        {QStringLiteral("amp"), QStringLiteral("&")},    {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},     {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},   {QStringLiteral("nbsp"), QStringLiteral(" ")},
        {QStringLiteral("sol"), QStringLiteral("/")},    {QStringLiteral("colon"), QStringLiteral(":")},
        {QStringLiteral("equals"), QStringLiteral("=")}, {QStringLiteral("quest"), QStringLiteral("?")},
        {QStringLiteral("num"), QStringLiteral("#")},    {QStringLiteral("percnt"), QStringLiteral("%")},
    };
    if (!text.contains(QLatin1Char('&'))) return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('&')) {
            out += c;
            continue;
        }
        const qsizetype semi = text.indexOf(QLatin1Char(';'), i + 1);
        // At most 11 characters may stand between "&" and ";". Beyond that it is taken as a plain
        // ampersand, such as one between query parameters.
        if (semi < 0 || semi - i > 12) {
            out += c;
            continue;
        }
        const QString ref = text.mid(i + 1, semi - i - 1);
        QString replacement;
        if (ref.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const bool hex = ref.size() > 1 && (ref[1] == QLatin1Char('x') || ref[1] == QLatin1Char('X'));
            const uint code = hex ? ref.mid(2).toUInt(&ok, 16) : ref.mid(1).toUInt(&ok, 10);
            // "&#x2F;" gives 47, a slash. Zero, surrogates and values above 0x10FFFF are no
            // characters; they leave replacement empty, so the reference stays as written.
            if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
                const char32_t cp = code;
                replacement = QString::fromUcs4(&cp, 1);
            }
        } else {
            replacement = named.value(ref.toLower());
        }
        // Only the "&" is copied here; the loop goes on right behind it, so a valid reference
        // further on is still found.
        if (replacement.isEmpty()) {
            out += c;
            continue;
        }
        out += replacement;
        i = semi;
    }
    return out;
}

QUrl previewPictureAddress(const QByteArray &html, const QUrl &page) {
    QByteArray og;
    QByteArray twitter;
    bool haveOg = false;
    bool haveTwitter = false;
    const qsizetype n = html.size();
    qsizetype pos = 0;
    while (pos < n && !haveOg) {
        const qsizetype lt = html.indexOf('<', pos);
        // Leaves room for "<meta" and one byte after it, which keeps the index lt + 5 below within
        // the text.
        if (lt < 0 || lt + 5 >= n) break;
        // Moved on before the tests, so each continue below makes progress.
        pos = lt + 1;
        // "<!--" … "-->": a commented-out tag is no tag.
        if (html.mid(lt, 4) == "<!--") {
            const qsizetype end = html.indexOf("-->", lt + 4);
            if (end < 0) break;
            pos = end + 3;
            continue;
        }
        // The byte after the name must end it, otherwise "<metadata" would match too.
        if (lower(html[lt + 1]) != 'm' || lower(html[lt + 2]) != 'e' || lower(html[lt + 3]) != 't' ||
            lower(html[lt + 4]) != 'a' || !(isSpace(html[lt + 5]) || html[lt + 5] == '/'))
            continue;
        pos = lt + 5;
        const MetaTag tag = readMeta(html, pos);
        // A tag cut off by the end of the text may hold half an address, so it is not used; a
        // twitter:image found earlier still is.
        if (!tag.closed) break;
        // An empty content does not count as found, so a later tag can still supply the picture.
        if (tag.content.trimmed().isEmpty()) continue;
        if (tag.key == "og:image" || tag.key == "og:image:url" || tag.key == "og:image:secure_url") {
            og = tag.content;
            haveOg = true;
        } else if (!haveTwitter && (tag.key == "twitter:image" || tag.key == "twitter:image:src")) {
            twitter = tag.content;
            haveTwitter = true;
        }
    }
    if (!haveOg && !haveTwitter) return {};
    // Trimmed after decoding, so that spaces written as references go as well.
    const QString raw = decodeCharacterReferences(QString::fromUtf8(haveOg ? og : twitter)).trimmed();
    const QUrl relative(raw);
    if (!relative.isValid()) return {};
    // A relative "/img/a.jpg" takes scheme and host from the page; an absolute address stays as it
    // is.
    const QUrl url = page.resolved(relative);
    const QString scheme = url.scheme().toLower();
    // Checked on the resolved address, so a data: or file: picture gives an empty QUrl, the same
    // answer as no picture.
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    return url;
}

} // namespace kirondo::service
