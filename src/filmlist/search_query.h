#pragma once
// Turns what a person typed into what the index is asked. Words are folded the
// way the index's search columns are (case, accents, umlauts both ways, ß), and
// every word is quoted as a text token, so nothing typed is ever read as
// full-text syntax; words without a letter or digit are left out.
//
// The signs film-list users know from the public web search are read as well:
// "!ard" channel (prefix; several are alternatives), "#tatort" topic, "+mord"
// title, "*bergsteiger" description, ">80" and "<10" duration in minutes. A
// sign alone or a malformed part is taken as a plain word.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

struct sqlite3;

namespace kirondo::filmlist {

// Lower case, accents to their base letter, ä/ae → a, ö/oe → o, ü/ue → u,
// ß → ss. Used at import (search columns) and at query time alike.
QString foldForSearch(const QString &text);
// Registers foldForSearch as the SQL function kfold(text) on db, and the
// trigram table's tokenizer (word_trigrams.h).
bool registerFold(sqlite3 *db);

struct SearchTerm {
    enum class Field { any, title, topic, description };
    QString word; // folded
    Field field = Field::any;
};

struct SearchQuery {
    std::vector<SearchTerm> terms;
    QStringList channels; // folded name prefixes, any of them
    std::optional<int> minMinutes;
    std::optional<int> maxMinutes;

    bool empty() const { return terms.empty() && channels.isEmpty() && !minMinutes && !maxMinutes; }
};

SearchQuery parseQuery(const QString &query);

// The match levels of a query, strictest first: every word a whole word of the
// title; every word starting a word of the title; every word starting a word of
// topic or title; every word inside topic or title (those from the full-text
// table on the folded columns; the last from the trigram table, for words of at
// least three letters).
enum class MatchLevel { titleWhole, titleStart, start, inner };
// Expression for the full-text table "fts" (topic, title); "" when no word
// needs it at this level.
QString ftsExpression(const SearchQuery &q, MatchLevel level);
// Expression for the trigram table "tri" (topic, title) at MatchLevel::inner;
// "" when no word is long enough for it.
QString innerExpression(const SearchQuery &q);

// All words required, each starting a word of topic or title (the old plain
// search, used for the category lists); "" when the query has no usable word.
QString matchExpression(const QString &query);
// Any of the queries; "" when none has a usable word.
QString matchAnyExpression(const QStringList &queries);

} // namespace kirondo::filmlist
