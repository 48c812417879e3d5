#pragma once
// Finished programme days, compressed or not, ready to send: asked again for
// the same day while the index is unchanged, the service sends what it sent
// before instead of reading and compressing some megabytes again. Kept only
// for the state of the index they were read from (FilmIndex::readVersioned()),
// bounded in bytes and entries; the least recently used go first.
#include "service/handler.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <optional>

namespace kirondo::service {

class AnswerCache {
public:
    static constexpr qint64 kDefaultBytes = 24 * 1024 * 1024;
    static constexpr int kDefaultEntries = 200;

    // maxBytes 0: nothing is kept.
    explicit AnswerCache(qint64 maxBytes = kDefaultBytes, int maxEntries = kDefaultEntries);

    bool enabled() const { return m_maxBytes > 0 && m_maxEntries > 0; }
    // The reply kept under key for this version, marked as used; none when
    // there is none. A version other than the one held drops what is held.
    std::optional<Reply> find(const QByteArray &version, const QByteArray &key);
    // Keeps reply under key for version, unless it alone is beyond the bound.
    void put(const QByteArray &version, const QByteArray &key, const Reply &reply);

    qint64 bytes() const;
    int size() const;

private:
    struct Kept {
        Reply reply;
        qint64 bytes = 0;
        quint64 used = 0; // higher: used later
    };
    // Called with the mutex held.
    void switchTo(const QByteArray &version);

    const qint64 m_maxBytes;
    const int m_maxEntries;
    mutable QMutex m_mutex;
    QByteArray m_version;
    QHash<QByteArray, Kept> m_kept;
    qint64 m_bytes = 0;
    quint64 m_clock = 0;
};

} // namespace kirondo::service
