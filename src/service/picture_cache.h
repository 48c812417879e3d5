#pragma once
// The items' pictures on disk, one JPEG file per item, bounded in bytes:
// when a new one would go beyond the bound, the least recently used go
// first. Use is kept in the files' modification times, so the order
// survives a restart.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

namespace kirondo::service {

class PictureCache {
public:
    // folder is created with the first picture; when it cannot be, nothing is kept.
    PictureCache(const QString &folder, qint64 maxBytes);

    bool enabled() const { return m_enabled; }
    // The picture, marked as used now; nullopt when not kept.
    std::optional<QByteArray> get(qint64 id);
    // Whether it is kept: not when too big for the bound or the disk fails.
    bool put(qint64 id, const QByteArray &jpeg);
    bool contains(qint64 id) const { return m_items.contains(id); }
    qint64 bytes() const { return m_bytes; }
    QString folder() const { return m_folder; }

private:
    struct Item {
        qint64 bytes = 0;
        quint64 used = 0; // higher: used later
    };
    QString path(qint64 id) const;
    void remove(qint64 id);

    QString m_folder;
    qint64 m_maxBytes;
    bool m_enabled = false;
    QHash<qint64, Item> m_items;
    qint64 m_bytes = 0;
    quint64 m_clock = 0;
};

} // namespace kirondo::service
