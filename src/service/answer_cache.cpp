#include "service/answer_cache.h"

#include <QMutexLocker>

namespace kirondo::service {

namespace {

// What an entry holds besides its body and key: the reply's other members,
// the hash node.
constexpr qint64 kEntryOverhead = 256;

} // namespace

AnswerCache::AnswerCache(qint64 maxBytes, int maxEntries)
    : m_maxBytes(maxBytes)
    , m_maxEntries(maxEntries) {}

void AnswerCache::switchTo(const QByteArray &version) {
    if (version == m_version) return;
    m_kept.clear();
    m_bytes = 0;
    m_version = version;
}

std::optional<Reply> AnswerCache::find(const QByteArray &version, const QByteArray &key) {
    if (!enabled() || version.isEmpty()) return std::nullopt;
    QMutexLocker lock(&m_mutex);
    switchTo(version);
    const auto it = m_kept.find(key);
    if (it == m_kept.end()) return std::nullopt;
    it->used = ++m_clock;
    return it->reply; // the body is shared, not copied
}

void AnswerCache::put(const QByteArray &version, const QByteArray &key, const Reply &reply) {
    if (!enabled() || version.isEmpty()) return;
    const qint64 bytes = reply.body.size() + reply.contentType.size() + key.size() + kEntryOverhead;
    if (bytes > m_maxBytes) return;
    QMutexLocker lock(&m_mutex);
    switchTo(version);
    if (const auto old = m_kept.constFind(key); old != m_kept.cend()) {
        m_bytes -= old->bytes;
        m_kept.erase(old);
    }
    while (!m_kept.isEmpty() && (m_bytes + bytes > m_maxBytes || m_kept.size() >= m_maxEntries)) {
        // Few entries: a look over all of them costs less than keeping an order.
        auto oldest = m_kept.begin();
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it)
            if (it->used < oldest->used) oldest = it;
        m_bytes -= oldest->bytes;
        m_kept.erase(oldest);
    }
    m_kept.insert(key, Kept{reply, bytes, ++m_clock});
    m_bytes += bytes;
}

qint64 AnswerCache::bytes() const {
    QMutexLocker lock(&m_mutex);
    return m_bytes;
}

int AnswerCache::size() const {
    QMutexLocker lock(&m_mutex);
    return int(m_kept.size());
}

} // namespace kirondo::service
