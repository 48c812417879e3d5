#pragma once
// The items' pictures, made on demand: the broadcaster page is fetched, its
// preview picture found, fetched, scaled and kept as JPEG. Everything runs
// on the thread of this object without blocking it (the network is
// asynchronous, decoding happens on a thread of its own), so list answers
// never wait for a picture.
#include "service/guarded_get.h"
#include "service/picture_cache.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QQueue>
#include <QThreadPool>
#include <functional>
#include <optional>

namespace kirondo::service {

struct PictureOptions {
    QString cacheFolder; // empty: nothing kept on disk
    qint64 cacheBytes = 200ll * 1024 * 1024;
    int fetchTimeoutMs = 10000; // each fetch: the page, the picture
    qint64 maxPageBytes = 2 * 1024 * 1024;
    qint64 maxPictureBytes = 5 * 1024 * 1024;
    int perHost = 4; // items fetched at once from one broadcaster host
    int maxWidth = 640;
    bool allowLoopback = false;     // pages and pictures on this machine (test fixtures)
    qint64 missSeconds = 24 * 3600; // how long "no picture" is believed
    std::function<qint64()> clock;  // Unix seconds; empty: the system clock
};

// A picture's JPEG, at most maxWidth wide (never enlarged), from any image
// format Qt reads; empty when data is no picture or too big to decode.
QByteArray scaledJpeg(const QByteArray &data, int maxWidth);

class Pictures : public QObject {
    Q_OBJECT
public:
    struct Answer {
        bool found = false;
        QByteArray jpeg;
        QByteArray etag; // quoted
    };
    using Done = std::function<void(const Answer &)>;

    explicit Pictures(PictureOptions options, QObject *parent = nullptr);
    ~Pictures() override;

    // What is known without fetching: the kept picture, or a recent miss.
    std::optional<Answer> known(qint64 id);
    // Fetches the picture of the item whose page is website; requests for
    // the same item while one runs share it.
    void fetch(qint64 id, const QString &website, Done done);

    const PictureOptions &options() const { return m_options; }

private:
    struct Job {
        qint64 id;
        QUrl page;
    };
    void startOrQueue(const Job &job);
    void run(const Job &job);
    void decode(const Job &job, const QByteArray &data);
    // An empty jpeg: no picture (a miss, whatever the reason).
    void finish(const Job &job, const QByteArray &jpeg);
    qint64 now() const;
    static QByteArray etagOf(const QByteArray &jpeg);

    PictureOptions m_options;
    PictureCache m_cache;
    QNetworkAccessManager m_nam;
    QThreadPool m_decoders;
    QHash<qint64, QList<Done>> m_waiting; // items being fetched
    QHash<QString, int> m_active;         // per host
    QHash<QString, QQueue<Job>> m_queued; // per host
    QHash<qint64, qint64> m_misses;       // item -> when
    // Pictures kept in memory when there is no disk cache (bounded as well).
    QHash<qint64, QByteArray> m_memory;
};

} // namespace kirondo::service
