#pragma once
// Finds a broadcaster page's preview picture in its HTML: the address that
// link previews use (Open Graph, else the Twitter card).
#include <QByteArray>
#include <QString>
#include <QUrl>

namespace kirondo::service {

// The content of <meta property="og:image"> (or name=), else of
// <meta name="twitter:image"> (or property=), with character references
// decoded and resolved against page. Invalid when there is none or it is not
// an http/https address.
QUrl previewPictureAddress(const QByteArray &html, const QUrl &page);

// "&amp;", "&quot;", "&#39;", "&#x2F;" and the like in an attribute value.
QString decodeCharacterReferences(const QString &text);

} // namespace kirondo::service
