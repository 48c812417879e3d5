#include "core/html.h"

#include <QRegularExpression>

namespace kirondo::detail {
namespace {

// Text of [from, to) with every "<...>" removed, then trimmed. A "<" without a
// ">" inside the range stays, as the pattern <[^>]*> would leave it.
QString stripTags(const QString &s, qsizetype from, qsizetype to) {
    QString out;
    out.reserve(to - from);
    qsizetype i = from;
    while (i < to) {
        const qsizetype lt = s.indexOf(u'<', i);
        if (lt < 0 || lt >= to) {
            out += QStringView(s).sliced(i, to - i);
            break;
        }
        out += QStringView(s).sliced(i, lt - i);
        const qsizetype gt = s.indexOf(u'>', lt);
        if (gt < 0 || gt >= to) {
            out += QStringView(s).sliced(lt, to - lt);
            break;
        }
        i = gt + 1;
    }
    return out.trimmed();
}

// Start of the first "</h1>", "</h2>" or "</h3>" (any case) at or after `from`,
// or -1.
qsizetype findHeadingClose(const QString &s, qsizetype from) {
    const qsizetype n = s.size();
    for (qsizetype i = s.indexOf(u"</", from); i >= 0 && i + 4 < n; i = s.indexOf(u"</", i + 1)) {
        const QChar h = s[i + 2], d = s[i + 3];
        if ((h == u'h' || h == u'H') && d >= u'1' && d <= u'3' && s[i + 4] == u'>') return i;
    }
    return -1;
}

// Remembers the answer of a forward search so that repeated opening tags
// without their closing tag do not rescan the rest of the text each time: the
// position only moves forward, and the first match at or after a later start
// that still lies before the remembered match is that same match.
class ForwardSearch {
public:
    explicit ForwardSearch(qsizetype (*find)(const QString &, qsizetype))
        : m_find(find) {}
    qsizetype at(const QString &s, qsizetype from) {
        if (m_from >= 0 && from >= m_from && (m_hit < 0 || from <= m_hit)) return m_hit;
        m_from = from;
        m_hit = m_find(s, from);
        return m_hit;
    }

private:
    qsizetype (*m_find)(const QString &, qsizetype);
    qsizetype m_from = -1;
    qsizetype m_hit = -1;
};

qsizetype findLinkClose(const QString &s, qsizetype from) {
    // Exactly lower case: an upper-case closing tag does not close a link.
    return s.indexOf(u"</a>", from, Qt::CaseSensitive);
}

bool startsWithCi(QStringView tag, QStringView prefix) { return tag.startsWith(prefix, Qt::CaseInsensitive); }

} // namespace

QList<Seg> parse(const QString &s) {
    // The tag name is matched without regard to case; the address is read from
    // the tag as written, so it keeps its letter case.
    static const QRegularExpression hrefRe(QStringLiteral(R"(href=["']([^"']*)["'])"),
                                           QRegularExpression::CaseInsensitiveOption);

    QList<Seg> segs;
    ForwardSearch headingClose(findHeadingClose);
    ForwardSearch linkClose(findLinkClose);
    const qsizetype n = s.size();
    qsizetype p = 0;
    while (p < n) {
        if (s[p] != u'<') {
            qsizetype next = s.indexOf(u'<', p);
            if (next < 0) next = n;
            const QString text = QStringView(s).sliced(p, next - p).trimmed().toString();
            if (!text.isEmpty()) segs.append(Seg{QStringLiteral("t"), text, {}});
            p = next;
            continue;
        }
        const qsizetype gt = s.indexOf(u'>', p);
        if (gt < 0) break; // unterminated tag: the rest is dropped
        const QStringView tag = QStringView(s).sliced(p, gt + 1 - p);
        const qsizetype e = gt + 1;

        if (startsWithCi(tag, u"<hr")) {
            segs.append(Seg{QStringLiteral("hr"), {}, {}});
            p = e;
        } else if (startsWithCi(tag, u"<h1") || startsWithCi(tag, u"<h2") || startsWithCi(tag, u"<h3")) {
            const qsizetype close = headingClose.at(s, e);
            if (close >= 0) {
                segs.append(Seg{QStringLiteral("h"), stripTags(s, e, close), {}});
                p = close + 5; // past "</hN>"
            } else {
                p = e;
            }
        } else if (startsWithCi(tag, u"<a ")) {
            const auto m = hrefRe.match(tag.toString());
            const QString href = m.hasMatch() ? m.captured(1) : QString();
            const qsizetype close = linkClose.at(s, gt);
            if (close >= 0) {
                segs.append(Seg{QStringLiteral("a"), stripTags(s, e, close), href});
                p = close + 4; // past "</a>"
            } else {
                p = e;
            }
        } else {
            p = e; // any other tag, closing tags and comments up to their first ">"
        }
    }
    return segs;
}

} // namespace kirondo::detail
