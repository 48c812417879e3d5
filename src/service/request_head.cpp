/*
 * Sorts the bytes collected so far for one request into incomplete, ok or refuse. It skips blank
 * lines, takes the request line apart and walks the header lines up to the empty one, noting only
 * length, transfer coding, host and connection options; rules that span several lines are checked
 * after that. Nothing is kept between calls: after incomplete the caller comes again with the same
 * bytes and more behind them. The views point into data, which must stay unchanged during the
 * call.
 */
#include "service/request_head.h"

#include <cstring>
#include <optional>

namespace kirondo::service {

namespace {

constexpr qsizetype kMaxRequestLine = 8 * 1024;
// Eight blank lines pass, the ninth is refused.
constexpr int kMaxBlankLines = 8;

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr() also finds the string's closing zero, so a zero byte has to be ruled out first.
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(QByteArrayView v) {
    if (v.isEmpty()) return false;
    for (char c : v)
        if (!isTokenChar(c)) return false;
    return true;
}

bool isDigits(QByteArrayView v) {
    if (v.isEmpty()) return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    return true;
}

QByteArrayView trimmed(QByteArrayView v) {
    while (!v.isEmpty() && (v.front() == ' ' || v.front() == '\t'))
        v = v.sliced(1);
    while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t'))
        v.chop(1);
    return v;
}

bool sameText(QByteArrayView a, QByteArrayView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

RequestHead refused(int status, const QString &message) {
    RequestHead h;
    h.verdict = RequestHead::Verdict::refuse;
    h.status = status;
    h.message = message;
    // After a refused head it is not known where the next request starts, so the connection cannot
    // go on.
    h.close = true;
    return h;
}

RequestHead bad(const QString &message) { return refused(400, message); }

// The line from `from` up to its LF (a CR before it dropped); the position
// after the LF, or -1 while the line is not complete.
qsizetype lineAt(QByteArrayView data, qsizetype from, QByteArrayView *line) {
    const void *nl = std::memchr(data.data() + from, '\n', size_t(data.size() - from));
    if (!nl) return -1;
    const qsizetype at = static_cast<const char *>(nl) - data.data();
    qsizetype end = at;
    // Example: "ab\r\n" from 0 gives "ab" and returns 4; a bare LF ends a line too. end > from
    // keeps an empty line from looking at the byte before it.
    if (end > from && data[end - 1] == '\r') --end;
    *line = data.sliced(from, end - from);
    return at + 1;
}

} // namespace

RequestHead readRequestHead(QByteArrayView data, qint64 maxBody) {
    RequestHead incomplete;
    qsizetype pos = 0;
    // Blank lines before a request are allowed (some clients send one after a body).
    for (int blanks = 0;; ++blanks) {
        if (pos < data.size() && data[pos] == '\n') {
            pos += 1;
        } else if (pos + 1 < data.size() && data[pos] == '\r' && data[pos + 1] == '\n') {
            pos += 2;
        } else if (pos + 1 == data.size() && data[pos] == '\r') {
            // The LF that belongs to this CR may still be on its way.
            return incomplete;
        } else {
            break;
        }
        if (blanks >= kMaxBlankLines) return bad(QStringLiteral("Keine Anfrage."));
    }

    QByteArrayView requestLine;
    qsizetype next = lineAt(data, pos, &requestLine);
    if (next < 0) {
        // A line still without its LF is measured too, or it could grow for as long as the client
        // likes.
        if (data.size() - pos > kMaxRequestLine) return refused(414, QStringLiteral("Adresse zu lang."));
        return incomplete;
    }
    if (requestLine.size() > kMaxRequestLine) return refused(414, QStringLiteral("Adresse zu lang."));

    // METHOD SP TARGET SP VERSION, with single spaces.
    const qsizetype sp1 = requestLine.indexOf(' ');
    // Example: "GET /v2 HTTP/1.1" has sp1 3 and sp2 7. A second space right after the first gives
    // sp2 = sp1 + 1, an empty target, and is refused like a missing or a third space.
    const qsizetype sp2 = sp1 < 0 ? -1 : requestLine.indexOf(' ', sp1 + 1);
    if (sp1 <= 0 || sp2 <= sp1 + 1 || requestLine.indexOf(' ', sp2 + 1) >= 0)
        return bad(QStringLiteral("Ungültige Anfragezeile."));
    const QByteArrayView method = requestLine.first(sp1);
    const QByteArrayView target = requestLine.sliced(sp1 + 1, sp2 - sp1 - 1);
    const QByteArrayView version = requestLine.sliced(sp2 + 1);
    if (!isToken(method)) return bad(QStringLiteral("Ungültige Anfragezeile."));
    for (char c : target)
        if (uchar(c) <= 0x20 || uchar(c) >= 0x7f) return bad(QStringLiteral("Ungültige Adresse."));
    if (!target.startsWith('/') && !target.startsWith("http://") && !target.startsWith("https://"))
        return bad(QStringLiteral("Ungültige Adresse."));
    bool http10 = false;
    if (version == "HTTP/1.0") {
        http10 = true;
    } else if (version != "HTTP/1.1") {
        // "HTTP/2.0" has the right form and gets 505; "HTTP/1.10" has nine characters and gets
        // 400.
        const bool looksLikeOne = version.size() == 8 && version.startsWith("HTTP/") &&
                                  isDigits(version.sliced(5, 1)) && version[6] == '.' &&
                                  isDigits(version.sliced(7, 1));
        if (!looksLikeOne) return bad(QStringLiteral("Ungültige Anfragezeile."));
        return refused(505, QStringLiteral("Nur HTTP/1.0 und HTTP/1.1."));
    }
    if (method != "GET" && method != "HEAD" && method != "POST")
        return refused(501, QStringLiteral("Diese Methode wird nicht unterstützt."));

    std::optional<QByteArrayView> length;
    bool transferCoding = false;
    bool closeAsked = false;
    bool keepAliveAsked = false;
    int hosts = 0;
    for (int lines = 0;; ++lines) {
        QByteArrayView line;
        const qsizetype after = lineAt(data, next, &line);
        if (after < 0) {
            // Counted from the start of data, so the request line and blank lines before it use up
            // the same allowance.
            if (data.size() > kMaxHeadBytes) return refused(431, QStringLiteral("Kopfzeilen zu groß."));
            return incomplete;
        }
        next = after;
        if (line.isEmpty()) break;
        if (lines >= kMaxHeaderLines || next > kMaxHeadBytes)
            return refused(431, QStringLiteral("Kopfzeilen zu groß."));
        if (line.front() == ' ' || line.front() == '\t')
            return bad(QStringLiteral("Gefaltete Kopfzeilen werden nicht angenommen."));
        const qsizetype colon = line.indexOf(':');
        // A space before the colon, as in "Host : x", makes the name no token, so it is refused
        // here.
        if (colon <= 0 || !isToken(line.first(colon))) return bad(QStringLiteral("Ungültige Kopfzeile."));
        const QByteArrayView name = line.first(colon);
        const QByteArrayView value = trimmed(line.sliced(colon + 1));
        for (char c : value)
            if ((uchar(c) < 0x20 && c != '\t') || uchar(c) == 0x7f)
                return bad(QStringLiteral("Ungültige Kopfzeile."));

        if (sameText(name, "Content-Length")) {
            // Digits only (no sign, no list), and one value however often it is named.
            if (!isDigits(value) || value.size() > 18 || (length && *length != value))
                return bad(QStringLiteral("Ungültige Länge."));
            // At most 18 digits fit a qint64, so toLongLong() below cannot overflow. Repeated
            // lengths are compared as text: 5 and 05 count as two values and are refused.
            length = value;
        } else if (sameText(name, "Transfer-Encoding")) {
            transferCoding = true;
        } else if (sameText(name, "Host")) {
            ++hosts;
        } else if (sameText(name, "Connection")) {
            // Each turn takes one option off the front: "keep-alive, close" sets both flags.
            // Options not known here are passed over.
            for (QByteArrayView rest = value; !rest.isEmpty();) {
                const qsizetype comma = rest.indexOf(',');
                const QByteArrayView option = trimmed(comma < 0 ? rest : rest.first(comma));
                if (sameText(option, "close")) closeAsked = true;
                if (sameText(option, "keep-alive")) keepAliveAsked = true;
                rest = comma < 0 ? QByteArrayView() : rest.sliced(comma + 1);
            }
        }
    }

    if (hosts > 1 || (hosts == 0 && !http10)) return bad(QStringLiteral("Genau eine Host-Zeile, bitte."));
    if (transferCoding && length) return bad(QStringLiteral("Länge und Transfer-Encoding zugleich."));
    // Requests here are small forms; their length is known before they are sent.
    if (transferCoding) return refused(411, QStringLiteral("Bitte mit Content-Length senden."));

    RequestHead h;
    h.verdict = RequestHead::Verdict::ok;
    h.headBytes = next;
    h.bodyBytes = length ? length->toLongLong() : 0;
    // HTTP/1.1 stays open unless asked to close, HTTP/1.0 closes unless asked to stay; close wins
    // when both are named.
    h.close = closeAsked || (http10 && !keepAliveAsked);
    if (h.bodyBytes > maxBody) return refused(413, QStringLiteral("Anfrage zu groß."));
    return h;
}

} // namespace kirondo::service
