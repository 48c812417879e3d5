#include "filmlist/search_query.h"

#include <algorithm>

namespace kirondo::filmlist {

QString matchExpression(const QString &query) {
    QStringList parts;
    qsizetype i = 0;
    const qsizetype n = query.size();
    while (i < n) {
        while (i < n && query.at(i).isSpace())
            ++i;
        const qsizetype start = i;
        while (i < n && !query.at(i).isSpace())
            ++i;
        if (i == start) break;
        QString word = query.mid(start, i - start);
        if (std::none_of(word.cbegin(), word.cend(), [](QChar c) { return c.isLetterOrNumber(); })) continue;
        word.replace(u'"', QStringLiteral("\"\""));
        parts << QLatin1Char('"') + word + QStringLiteral("\"*");
    }
    return parts.join(QStringLiteral(" AND "));
}

QString matchAnyExpression(const QStringList &queries) {
    QStringList parts;
    for (const QString &q : queries) {
        const QString e = matchExpression(q);
        if (!e.isEmpty()) parts << QLatin1Char('(') + e + QLatin1Char(')');
    }
    return parts.join(QStringLiteral(" OR "));
}

} // namespace kirondo::filmlist
