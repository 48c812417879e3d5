#pragma once
// Turns what a person typed into a full-text match expression. Every word is
// quoted as a text token with a prefix star, so nothing typed is ever read as
// query syntax; words without a letter or digit are left out.
#include <QString>
#include <QStringList>

namespace kirondo::filmlist {

// All words required; "" when the query has no usable word.
QString matchExpression(const QString &query);
// Any of the queries; "" when none has a usable word.
QString matchAnyExpression(const QStringList &queries);

} // namespace kirondo::filmlist
