/*
 * Turns what a user types into FTS5 match expressions, and folds text so that spellings with and
 * without accents meet. parseQuery() splits the input into limits, channels and terms;
 * ftsExpression() and innerExpression() then build the expressions for word starts and for pieces
 * inside words. Terms are folded with the same foldForSearch() that SQL reaches as kfold, so
 * indexed text and queries must go through the same rules. registerFold() has to run on a
 * connection before its SQL can call kfold.
 */
#include "filmlist/search_query.h"

#include "filmlist/word_trigrams.h"

#include <QRegularExpression>
#include <sqlite3.h>

#include <algorithm>

namespace kirondo::filmlist {

namespace {

bool hasLetterOrDigit(const QString &w) {
    return std::any_of(w.cbegin(), w.cend(), [](QChar c) { return c.isLetterOrNumber(); });
}

// Makes an FTS5 string, in which operators and signs lose their meaning; a quote inside is
// doubled.
QString quoted(QString w) {
    w.replace(u'"', QStringLiteral("\"\""));
    return QLatin1Char('"') + w + QLatin1Char('"');
}

// The part of a word the trigram table looks for: without signs around it;
// "" when it is too short or holds other signs inside (such a word is matched
// by word starts only).
QString innerWord(const SearchTerm &t) {
    // For example "(krimi)" gives "krimi", while "e-mail" and "tv" give "".
    if (t.field == SearchTerm::Field::description) return {};
    qsizetype b = 0, e = t.word.size();
    while (b < e && !t.word.at(b).isLetterOrNumber())
        ++b;
    while (e > b && !t.word.at(e - 1).isLetterOrNumber())
        --e;
    const QString w = t.word.mid(b, e - b);
    if (w.size() < 3 || !std::all_of(w.cbegin(), w.cend(), [](QChar c) { return c.isLetterOrNumber(); }))
        return {};
    return w;
}

void kfold(sqlite3_context *ctx, int, sqlite3_value **argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // The text is fetched before its length: sqlite3_value_text() may convert the value, and the
    // byte count has to be that of the converted text.
    const auto *p = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    const QByteArray out = foldForSearch(QString::fromUtf8(p, sqlite3_value_bytes(argv[0]))).toUtf8();
    // SQLITE_TRANSIENT makes SQLite take a copy, as out is gone after the return.
    sqlite3_result_text(ctx, out.constData(), int(out.size()), SQLITE_TRANSIENT);
}

// The first letter of what a character decomposes to ("é" → "e"), lower case.
QChar baseLetter(QChar c) {
    // Compatibility forms such as "²" are not taken apart, so they stay distinct from the plain
    // digit.
    if (c.decompositionTag() == QChar::Canonical) {
        const QString d = c.decomposition();
        if (!d.isEmpty()) return d.at(0).toLower();
    }
    return c.toLower();
}

} // namespace

// Fold a text once, not repeatedly: "aee" becomes "ae", and a second pass would make that "a".
QString foldForSearch(const QString &text) {
    QString out;
    out.reserve(text.size() + 4);
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80) {
            out += QChar(u >= 'A' && u <= 'Z' ? char16_t(u + 32) : u);
        } else if (u == 0x00DF || u == 0x1E9E) { // ß, capital ß
            out += QLatin1String("ss");
        } else if (u == 0x00F8 || u == 0x00D8 || u == 0x0153 || u == 0x0152) { // ø, œ
            out += u'o';
        } else if (u == 0x00E6 || u == 0x00C6) { // æ
            out += u'a';
        } else if (u == 0x0142 || u == 0x0141) { // ł
            out += u'l';
        } else if (u == 0x0111 || u == 0x0110) { // đ
            out += u'd';
        } else if (c.category() == QChar::Mark_NonSpacing) {
            // combining accents of decomposed text
        } else {
            out += baseLetter(c);
        }
    }
    // "ae", "oe", "ue" are how umlauts are written without them: both
    // spellings end as the bare vowel.
    qsizetype w = 0;
    QChar prev;
    for (qsizetype r = 0; r < out.size(); ++r) {
        const QChar c = out.at(r);
        // prev is the letter before the cut, dropped or not, so in "aee" the second "e" follows an
        // "e" and stays. "Müller" and "Mueller" both end as "muller", but "neue" also shrinks to
        // "neu".
        const bool digraph = c == u'e' && (prev == u'a' || prev == u'o' || prev == u'u');
        prev = c;
        // w never runs ahead of r, so writing in place does not touch letters still to be read.
        if (!digraph) out[w++] = c;
    }
    out.truncate(w);
    return out;
}

bool registerFold(sqlite3 *db) {
    return sqlite3_create_function_v2(db, "kfold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                      nullptr, kfold, nullptr, nullptr, nullptr) == SQLITE_OK &&
           registerWordTrigrams(db);
}

// ">20 <90 !ard #krimi mord" gives a minimum of 20 and a maximum of 90 minutes, the channel "ard",
// a topic term "krimi" and an unbound term "mord".
SearchQuery parseQuery(const QString &query) {
    SearchQuery q;
    const auto parts = query.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const QChar sign = part.at(0);
        const QString rest = part.mid(1);
        // Five digits always fit an int. A longer number falls through and becomes an ordinary
        // term; of several limits of one kind the last wins.
        if ((sign == u'>' || sign == u'<') && !rest.isEmpty() && rest.size() <= 5 &&
            std::all_of(rest.cbegin(), rest.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
            (sign == u'>' ? q.minMinutes : q.maxMinutes) = rest.toInt();
            continue;
        }
        if (sign == u'!' && hasLetterOrDigit(rest)) {
            q.channels << foldForSearch(rest);
            continue;
        }
        SearchTerm t;
        t.word = part;
        // A sign with no letter or digit after it binds nothing, and the check below then drops
        // the part.
        if (hasLetterOrDigit(rest)) {
            if (sign == u'#') t = {rest, SearchTerm::Field::topic};
            if (sign == u'+') t = {rest, SearchTerm::Field::title};
            if (sign == u'*') t = {rest, SearchTerm::Field::description};
        }
        if (!hasLetterOrDigit(t.word)) continue;
        t.word = foldForSearch(t.word);
        q.terms.push_back(t);
    }
    return q;
}

// Terms are joined with AND. Description terms are passed over, as the full-text table has no such
// column, so the result is empty when there are no others.
QString ftsExpression(const SearchQuery &q, MatchLevel level) {
    QStringList parts;
    for (const SearchTerm &t : q.terms) {
        if (t.field == SearchTerm::Field::description) continue;
        // innerExpression() covers these terms; at this level the two expressions together hold
        // each term that is not a description term once.
        if (level == MatchLevel::inner && !innerWord(t).isEmpty()) continue;
        const bool whole = level == MatchLevel::titleWhole;
        // The star makes the last word of the string a prefix. "#krimi mord" at titleStart gives
        // topic:"krimi"* AND title:"mord"*: a term bound to the topic stays there even at the
        // title levels.
        const QString token = quoted(t.word) + (whole ? QString() : QStringLiteral("*"));
        QString column;
        if (t.field == SearchTerm::Field::title)
            column = QStringLiteral("title:");
        else if (t.field == SearchTerm::Field::topic)
            column = QStringLiteral("topic:");
        else if (level == MatchLevel::titleWhole || level == MatchLevel::titleStart)
            column = QStringLiteral("title:");
        parts << column + token;
    }
    return parts.join(QStringLiteral(" AND "));
}

QString innerExpression(const SearchQuery &q) {
    QStringList parts;
    for (const SearchTerm &t : q.terms) {
        const QString w = innerWord(t);
        if (w.isEmpty()) continue;
        QStringList alts{quoted(w)};
        // An "e" after a, o or u is folded away in the indexed text, so a part
        // starting with it is also looked for in that shape ("erung" in
        // "Steuerung", indexed as "steurung").
        if (w.at(0) == u'e' && w.size() >= 4) {
            for (QChar v : {u'a', u'o', u'u'})
                alts << quoted(v + w.mid(1));
        }
        QString column;
        if (t.field == SearchTerm::Field::title) column = QStringLiteral("title:");
        if (t.field == SearchTerm::Field::topic) column = QStringLiteral("topic:");
        // The brackets put all alternatives under the column: "+erung" gives title:("erung" OR
        // "arung" OR "orung" OR "urung").
        parts << column + QLatin1Char('(') + alts.join(QStringLiteral(" OR ")) + QLatin1Char(')');
    }
    return parts.join(QStringLiteral(" AND "));
}

// Signs are not interpreted here: "#krimi" is looked for in both columns, and ">20" is a word like
// others.
QString matchExpression(const QString &query) {
    SearchQuery q;
    for (const QString &w : query.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        if (hasLetterOrDigit(w)) q.terms.push_back({foldForSearch(w), SearchTerm::Field::any});
    }
    return ftsExpression(q, MatchLevel::start);
}

QString matchAnyExpression(const QStringList &queries) {
    QStringList parts;
    for (const QString &q : queries) {
        const QString e = matchExpression(q);
        // Queries without a usable word are left out, since empty brackets would be a syntax
        // error. "tat ort" and "krimi" give ("tat"* AND "ort"*) OR ("krimi"*).
        if (!e.isEmpty()) parts << QLatin1Char('(') + e + QLatin1Char(')');
    }
    return parts.join(QStringLiteral(" OR "));
}

} // namespace kirondo::filmlist
