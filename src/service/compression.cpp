#include "service/compression.h"

#include <QList>
#include <libdeflate.h>
#include <memory>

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
    // libdeflate's fastest level packs about as tightly as zlib's and takes
    // two thirds of the time (a 1.9 MB programme day: 5.6 ms against 8.6 ms).
    // One compressor per worker thread: making one costs more than a small
    // answer's compression.
    struct Free {
        void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
    };
    thread_local const std::unique_ptr<libdeflate_compressor, Free> compressor(libdeflate_alloc_compressor(1));
    if (!compressor) return std::nullopt;
    QByteArray out;
    out.resize(qsizetype(libdeflate_gzip_compress_bound(compressor.get(), std::size_t(data.size()))));
    const std::size_t n = libdeflate_gzip_compress(compressor.get(), data.constData(), std::size_t(data.size()),
                                                   out.data(), std::size_t(out.size()));
    if (n == 0) return std::nullopt;
    out.truncate(qsizetype(n));
    return out;
}

} // namespace kirondo::service
