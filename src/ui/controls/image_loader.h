#pragma once
// The one picture loader: requests for the same address share one download,
// pictures are decoded on a worker thread (never blocking the window) and stay
// in a memory cache bounded in bytes. Only http and https addresses are fetched.
#include <QCache>
#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>
#include <functional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace kirondo::ui {

class ImageLoader : public QObject {
    Q_OBJECT
public:
    static ImageLoader &instance();

    using Done = std::function<void(const QPixmap &)>;
    // Calls done once, later from the event loop, with the picture or a null
    // pixmap when it cannot be had. Not called when context is gone by then.
    void load(const QUrl &url, QObject *context, Done done);
    // The cached picture, or a null pixmap.
    QPixmap cached(const QUrl &url) const;
    static bool fetchable(const QUrl &url);

    void setMaxBytes(qint64 bytes);
    qint64 maxBytes() const { return m_cache.maxCost(); }
    qint64 cachedBytes() const { return m_cache.totalCost(); }
    void clear() { m_cache.clear(); }
    // Downloads started so far (tests check the sharing with it).
    int requestsStarted() const { return m_started; }
    // Downloads on their way now.
    int pending() const { return int(m_waiting.size()); }
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }
    // Largest body accepted.
    void setMaxBodyBytes(qint64 bytes) { m_maxBody = bytes; }
    // Runs on the decoding thread before each decode started afterwards (tests
    // hold a decode there); empty: none.
    void setDecodeGate(std::function<void()> gate) { m_gate = std::move(gate); }
    // Longest side of a decoded picture; larger ones are shrunk while decoding.
    static constexpr int kMaxSide = 1600;

private:
    ImageLoader();
    void finish(const QString &key, QNetworkReply *reply);
    void decoded(const QString &key, const QImage &image);
    struct Waiter {
        QPointer<QObject> context;
        Done done;
    };
    QNetworkAccessManager *m_nam;
    QCache<QString, QPixmap> m_cache;
    QHash<QString, std::vector<Waiter>> m_waiting;
    int m_started = 0;
    int m_timeoutMs = 15000;
    qint64 m_maxBody = 16 * 1024 * 1024;
    std::function<void()> m_gate;
    QThreadPool m_decoders;
};

} // namespace kirondo::ui
