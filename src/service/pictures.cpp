/*
 * Turns an item's id and page address into a kept JPEG or a remembered miss. fetch() joins a job
 * already running for the id or starts one through startOrQueue(), which holds jobs back while
 * their host is at its limit. run() gets the page and then its picture, decode() scales it on the
 * pool, and a job ends in finish(), which records the outcome, passes the host's slot on and calls
 * those who wait. The hashes carry no lock, as the pool thread only scales and then posts its
 * result back.
 */
#include "service/pictures.h"

#include "service/picture_page.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QNetworkProxy>
#include <QPainter>
#include <QPointer>
#include <cstdio>

namespace kirondo::service {

namespace {

constexpr qint64 kMaxPixels = 40'000'000; // decoded, about 160 MB: beyond that no picture
constexpr int kMaxMisses = 200'000;
constexpr int kMemoryPictures = 200; // without a disk cache

} // namespace

QByteArray scaledJpeg(const QByteArray &data, int maxWidth) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Looks at the size before decoding, so an oversized picture gets no bitmap at all. The
    // product is taken in 64 bits: 50000 x 50000 is 2,500,000,000, more than an int holds. A
    // format that gives no size up front is caught by the same check after read().
    if (size.isValid() && qint64(size.width()) * size.height() > kMaxPixels) return {};
    QImage image = reader.read();
    if (image.isNull() || qint64(image.width()) * image.height() > kMaxPixels) return {};
    if (image.width() > maxWidth) image = image.scaledToWidth(maxWidth, Qt::SmoothTransformation);
    // JPEG has no transparency: what is transparent goes white, not black.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
    }
    QByteArray out;
    QBuffer sink(&out);
    sink.open(QIODevice::WriteOnly);
    QImageWriter writer(&sink, "jpeg");
    writer.setQuality(82);
    writer.setOptimizedWrite(true);
    if (!writer.write(flat)) return {};
    return out;
}

Pictures::Pictures(PictureOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_cache(m_options.cacheFolder, m_options.cacheBytes) {
    // No proxy: the address checked must be the address connected to.
    m_nam.setProxy(QNetworkProxy::NoProxy);
    m_nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // One thread, so decode jobs run one after another and the bitmaps of two of them are not in
    // memory together.
    m_decoders.setMaxThreadCount(1);
}

Pictures::~Pictures() { m_decoders.waitForDone(); }

qint64 Pictures::now() const {
    return m_options.clock ? m_options.clock() : QDateTime::currentSecsSinceEpoch();
}

QByteArray Pictures::etagOf(const QByteArray &jpeg) {
    return '"' + QCryptographicHash::hash(jpeg, QCryptographicHash::Sha1).toHex().left(24) + '"';
}

std::optional<Pictures::Answer> Pictures::known(qint64 id) {
    std::optional<QByteArray> kept = m_cache.get(id);
    if (!kept && m_memory.contains(id)) kept = m_memory.value(id);
    if (kept) return Answer{true, *kept, etagOf(*kept)};
    const auto miss = m_misses.constFind(id);
    if (miss != m_misses.cend()) {
        // Answer{} says that there is no picture, nullopt that nothing is known and a fetch is
        // due. A miss that has reached missSeconds is dropped.
        if (now() - *miss < m_options.missSeconds) return Answer{};
        m_misses.erase(miss);
    }
    return std::nullopt;
}

void Pictures::fetch(qint64 id, const QString &website, Done done) {
    auto waiting = m_waiting.find(id);
    if (waiting != m_waiting.end()) {
        waiting->append(std::move(done));
        return;
    }
    m_waiting.insert(id, {std::move(done)});
    startOrQueue({id, QUrl(website)});
}

void Pictures::startOrQueue(const Job &job) {
    // The slot counts for the page's host, also while the picture comes from another one. finish()
    // must build the same key, or the count would not come down.
    const QString host = job.page.host().toLower();
    if (m_active.value(host) >= m_options.perHost) {
        m_queued[host].enqueue(job);
        return;
    }
    ++m_active[host];
    run(job);
}

void Pictures::run(const Job &job) {
    GetLimits page;
    page.maxBytes = m_options.maxPageBytes;
    page.timeoutMs = m_options.fetchTimeoutMs;
    page.allowLoopback = m_options.allowLoopback;
    guardedGet(&m_nam, job.page, page, this, [this, job](const GetResult &got) {
        if (!got.ok) return finish(job, {});
        const QUrl address = previewPictureAddress(got.body, got.url);
        if (!address.isValid()) return finish(job, {});
        GetLimits picture;
        picture.maxBytes = m_options.maxPictureBytes;
        picture.timeoutMs = m_options.fetchTimeoutMs;
        picture.allowLoopback = m_options.allowLoopback;
        guardedGet(&m_nam, address, picture, this, [this, job](const GetResult &img) {
            if (!img.ok) return finish(job, {});
            decode(job, img.body);
        });
    });
}

void Pictures::decode(const Job &job, const QByteArray &data) {
    // Decoding a large picture takes a while: not on the thread that answers.
    QPointer<Pictures> self(this);
    const int width = m_options.maxWidth;
    m_decoders.start([self, job, data, width] {
        const QByteArray jpeg = scaledJpeg(data, width);
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, job, jpeg] {
                if (self) self->finish(job, jpeg);
            },
            Qt::QueuedConnection);
    });
}

void Pictures::finish(const Job &job, const QByteArray &jpeg) {
    Answer answer;
    if (jpeg.isEmpty()) {
        if (m_misses.size() >= kMaxMisses) m_misses.clear();
        m_misses.insert(job.id, now());
    } else {
        answer = {true, jpeg, etagOf(jpeg)};
        // Without a disk to keep it on, a few stay in memory.
        if (!m_cache.put(job.id, jpeg)) {
            // begin() is just some entry of the hash, not the oldest.
            if (m_memory.size() >= kMemoryPictures) m_memory.erase(m_memory.begin());
            m_memory.insert(job.id, jpeg);
        }
    }
    const QString host = job.page.host().toLower();
    // A queue in m_queued holds at least one job, so dequeue() needs no check. With perHost 4 a
    // fifth job waits; when one ends, the count goes 4, 3, 4 and the fifth runs.
    if (--m_active[host] <= 0) m_active.remove(host);
    auto queue = m_queued.find(host);
    if (queue != m_queued.end()) {
        const Job next = queue->dequeue();
        if (queue->isEmpty()) m_queued.erase(queue);
        ++m_active[host];
        run(next);
    }
    // take() removes the list before the callbacks run, so one that calls fetch() for the same id
    // starts a new job and does not append to the list being walked.
    const QList<Done> waiting = m_waiting.take(job.id);
    for (const Done &done : waiting)
        done(answer);
}

} // namespace kirondo::service
