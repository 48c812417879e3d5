#pragma once
// Name rules of the download layout, exposed for tests.
#include <QString>

namespace kirondo::detail {

// A title or series name made safe as one file name: never empty, never "." or
// "..", never containing a slash, at most 200 UTF-16 code units; a lone
// surrogate becomes U+FFFD.
QString sanitizeFileName(const QString &name);

// The video extension of a source address (".mp4" unless the path ends in a
// known video extension).
QString videoExt(const QString &address);

// Shortens name (whole characters from the end) so that name + tail fits the
// 255-byte limit that file systems put on one path component.
QString fitFileName(const QString &name, const QString &tail = {});

// Whether a source address may be fetched: a valid http or https URL with a host.
bool isFetchableUrl(const QString &address);

} // namespace kirondo::detail
