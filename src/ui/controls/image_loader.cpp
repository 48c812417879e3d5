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
    m_cache.setMaxCost(32 * 1024 * 1024);
}

void ImageLoader::setMaxBytes(qint64 bytes) { m_cache.setMaxCost(bytes); }

bool ImageLoader::fetchable(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QPixmap ImageLoader::cached(const QUrl &url) const {
    if (auto *pm = m_cache.object(url.toString())) return *pm;
    return {};
}

void ImageLoader::load(const QUrl &url, QObject *context, Done done) {
    const QString key = url.toString();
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
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    req.setTransferTimeout(m_timeoutMs);
    QNetworkReply *reply = m_nam->get(req);
    connect(reply, &QNetworkReply::downloadProgress, reply, [this, reply](qint64 received, qint64 total) {
        if (received > m_maxBody || total > m_maxBody) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, key, reply] { finish(key, reply); });
}

void ImageLoader::finish(const QString &key, QNetworkReply *reply) {
    reply->deleteLater();
    QPixmap pm;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && status == 200) {
        QByteArray bytes = reply->readAll();
        QBuffer buf(&bytes);
        QImageReader reader(&buf);
        reader.setAutoTransform(true);
        // Posters never need more than this; huge pictures are shrunk on decode.
        const QSize size = reader.size();
        if (size.isValid() && size.width() > 1600)
            reader.setScaledSize(size.scaled(1600, 1600 * 4, Qt::KeepAspectRatio));
        const QImage img = reader.read();
        if (!img.isNull()) {
            pm = QPixmap::fromImage(img);
            const qint64 cost = qint64(pm.width()) * pm.height() * 4;
            if (cost <= m_cache.maxCost()) m_cache.insert(key, new QPixmap(pm), cost);
        }
    }
    auto waiters = m_waiting.take(key);
    for (auto &w : waiters)
        if (w.context) w.done(pm);
}

} // namespace kirondo::ui
