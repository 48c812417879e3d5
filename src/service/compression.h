#pragma once
// Answers of some size go out gzip-compressed to clients that take it: a
// programme day or a search page shrinks to a fifth or less.
#include <QByteArray>
#include <optional>

namespace kirondo::service {

// Bodies below this stay as they are: compressing them saves too little.
inline constexpr qsizetype kCompressFrom = 8 * 1024;

// Whether an Accept-Encoding value takes gzip ("gzip", "x-gzip" or "*",
// and none of them with q=0).
bool acceptsGzip(const QByteArray &acceptEncoding);

// The data as a gzip member at a fast level; none when compressing fails.
std::optional<QByteArray> gzip(const QByteArray &data);

} // namespace kirondo::service
