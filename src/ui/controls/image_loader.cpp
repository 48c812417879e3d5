/*
 * Fetches pictures over HTTP, decodes them on worker threads and caches the pixmaps by address.
 * load() answers from the cache or adds a waiter to m_waiting, and the first waiter for an address
 * starts the request. finish() hands the body to a decoder, and decoded() stores the pixmap and
 * answers all who wait. Only decoding leaves the loader's thread; m_cache and m_waiting are used
 * without a lock. Failures reach the caller as a null pixmap.
 */
#include "ui/controls/image_loader.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace kirondo::ui {

ImageLoader &ImageLoader::instance() {
    static ImageLoader *loader = new ImageLoader(); // lives to the end of the run
    return *loader;
}

ImageLoader::ImageLoader()
    : m_nam(new QNetworkAccessManager(this)) {
    // The cost is counted in bytes, 4 per pixel in decoded(): a 1000 by 1000 picture costs
    // 4,000,000, so eight of them fit.
    m_cache.setMaxCost(32 * 1024 * 1024);
    m_decoders.setMaxThreadCount(2);
}

void ImageLoader::setMaxBytes(qint64 bytes) { m_cache.setMaxCost(bytes); }

bool ImageLoader::fetchable(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QPixmap ImageLoader::cached(const QUrl &url) const {
    // Returns a copy, since the cache owns the object and may drop it at a later insert.
    if (auto *pm = m_cache.object(url.toString())) return *pm;
    return {};
}

void ImageLoader::load(const QUrl &url, QObject *context, Done done) {
    const QString key = url.toString();
    // Even an immediate answer waits for the event loop, so done never runs inside load(). A
    // context destroyed by then gets no call.
    auto deliver = [this](QPointer<QObject> ctx, Done fn, QPixmap pm) {
        QTimer::singleShot(0, this, [ctx, fn = std::move(fn), pm] {
            if (ctx) fn(pm);
        });
    };
    if (!fetchable(url)) {
        deliver(context, std::move(done), QPixmap());
        return;
    }
    if (auto *pm = m_cache.object(key)) {
        deliver(context, std::move(done), *pm);
        return;
    }
    auto &waiters = m_waiting[key];
    waiters.push_back({context, std::move(done)});
    if (waiters.size() > 1) return; // already on its way
    ++m_started;
    QNetworkRequest req(url);
    // Follows redirects, but not from https to http.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    req.setTransferTimeout(m_timeoutMs);
    QNetworkReply *reply = m_nam->get(req);
    connect(reply, &QNetworkReply::downloadProgress, reply, [this, reply](qint64 received, qint64 total) {
        // total is -1 while the length is unknown, so the bytes received are checked too. abort()
        // still leads to finished, and the waiters get their null pixmap.
        if (received > m_maxBody || total > m_maxBody) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, key, reply] { finish(key, reply); });
}

namespace {
// Reads a picture, shrunk while reading to at most kMaxSide on its longer side.
QImage decode(QByteArray bytes) {
    QBuffer buf(&bytes);
    QImageReader reader(&buf);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // size() usually comes from the header, before any pixels are decoded. The limiting box is
    // square, so a rotation applied by the reader cannot exceed it. expandedTo() keeps a strip one
    // pixel high from shrinking to height 0.
    if (size.isValid() && (size.width() > ImageLoader::kMaxSide || size.height() > ImageLoader::kMaxSide))
        reader.setScaledSize(size.scaled(ImageLoader::kMaxSide, ImageLoader::kMaxSide, Qt::KeepAspectRatio)
                                 .expandedTo({1, 1}));
    return reader.read();
}
} // namespace

void ImageLoader::finish(const QString &key, QNetworkReply *reply) {
    // Deleted later because this runs inside the reply's own signal.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        // Failures also go through decoded(), which clears the waiters; nothing is cached, so the
        // next load() tries again.
        decoded(key, QImage());
        return;
    }
    // Decoding a large picture takes long: a worker does it and hands the
    // image back to this thread, where it becomes a pixmap. Requests for the
    // same address arriving meanwhile still join the waiters.
    m_decoders.start([this, key, gate = m_gate, bytes = reply->readAll()] {
        if (gate) gate();
        QImage image = decode(bytes);
        QMetaObject::invokeMethod(
            this, [this, key, image = std::move(image)] { decoded(key, image); }, Qt::QueuedConnection);
    });
}

void ImageLoader::decoded(const QString &key, const QImage &image) {
    QPixmap pm;
    if (!image.isNull()) {
        pm = QPixmap::fromImage(image);
        // Widened before multiplying so that large sides cannot overflow int.
        const qint64 cost = qint64(pm.width()) * pm.height() * 4;
        if (cost <= m_cache.maxCost()) m_cache.insert(key, new QPixmap(pm), cost);
    }
    // Removed before the callbacks run, so one that calls load() for the same address starts a new
    // list instead of changing this one.
    auto waiters = m_waiting.take(key);
    for (auto &w : waiters)
        if (w.context) w.done(pm);
}

} // namespace kirondo::ui
