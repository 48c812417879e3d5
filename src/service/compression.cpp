/*
 * Decides from a request's Accept-Encoding value whether gzip may be used, and compresses a whole
 * body in memory in a single zlib call. The two functions share no state; the caller asks the
 * first before using the second.
 */
#include "service/compression.h"

#include <QList>
#include <zlib.h>

namespace kirondo::service {

bool acceptsGzip(const QByteArray &acceptEncoding) {
    bool gzipNamed = false, gzipOk = false, anyOk = false;
    for (const QByteArray &item : acceptEncoding.split(',')) {
        const QList<QByteArray> parts = item.split(';');
        const QByteArray coding = parts.first().trimmed().toLower();
        if (coding.isEmpty()) continue;
        double q = 1;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QByteArray p = parts[i].trimmed().toLower();
            if (p.startsWith("q=")) {
                bool ok = false;
                q = p.mid(2).trimmed().toDouble(&ok);
                // An unreadable weight counts as a refusal, so a malformed header leads to an
                // uncompressed answer.
                if (!ok) q = 0;
            }
        }
        if (coding == "gzip" || coding == "x-gzip") {
            gzipNamed = true;
            // Either name is enough. With "gzip;q=0, *" gzip is named but refused, and the result
            // is false although "*" would allow it.
            gzipOk = gzipOk || q > 0;
        } else if (coding == "*") {
            anyOk = q > 0;
        }
    }
    // A named gzip decides; "*" covers it only when it is not named.
    return gzipNamed ? gzipOk : anyOk;
}

std::optional<QByteArray> gzip(const QByteArray &data) {
    z_stream zs{};
    // 15 window bits + 16: a gzip header and trailer instead of zlib's.
    if (deflateInit2(&zs, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
    QByteArray out;
    // deflateBound() gives the largest size the output can reach, so one call with Z_FINISH
    // completes and no loop is needed.
    out.resize(qsizetype(deflateBound(&zs, uLong(data.size()))));
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const uLong written = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return std::nullopt;
    out.truncate(qsizetype(written));
    return out;
}

} // namespace kirondo::service
