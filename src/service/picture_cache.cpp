#include "service/picture_cache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <vector>

namespace kirondo::service {

PictureCache::PictureCache(const QString &folder, qint64 maxBytes)
    : m_folder(folder)
    , m_maxBytes(maxBytes) {
    if (folder.isEmpty() || maxBytes <= 0) return;
    // The folder itself is made with the first picture.
    m_enabled = true;
    // Pieces of writes a stopped run left behind.
    for (const QString &left : QDir(folder).entryList({QStringLiteral("*.jpg.new")}, QDir::Files))
        QFile::remove(folder + QLatin1Char('/') + left);
    // What an earlier run kept, oldest use first.
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Time | QDir::Reversed);
    for (const QFileInfo &f : files) {
        bool ok = false;
        const qint64 id = f.completeBaseName().toLongLong(&ok);
        if (!ok || id <= 0) continue;
        m_items.insert(id, {f.size(), ++m_clock});
        m_bytes += f.size();
    }
    // A smaller bound than last time.
    while (m_bytes > m_maxBytes && !m_items.isEmpty()) {
        auto oldest = std::min_element(m_items.cbegin(), m_items.cend(),
                                       [](const Item &a, const Item &b) { return a.used < b.used; });
        remove(oldest.key());
    }
}

QString PictureCache::path(qint64 id) const {
    return m_folder + QLatin1Char('/') + QString::number(id) + ".jpg";
}

std::optional<QByteArray> PictureCache::get(qint64 id) {
    auto it = m_items.find(id);
    if (it == m_items.end()) return std::nullopt;
    QFile file(path(id));
    if (!file.open(QIODevice::ReadWrite)) {
        remove(id);
        return std::nullopt;
    }
    QByteArray data = file.readAll();
    if (data.isEmpty()) {
        file.close();
        remove(id);
        return std::nullopt;
    }
    it->used = ++m_clock;
    file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    return data;
}

bool PictureCache::put(qint64 id, const QByteArray &jpeg) {
    if (!m_enabled || jpeg.isEmpty() || jpeg.size() > m_maxBytes) return false;
    if (m_items.isEmpty() && !QDir().mkpath(m_folder)) {
        m_enabled = false; // a folder that cannot be made: keep nothing here from now on
        return false;
    }
    if (m_items.contains(id)) remove(id);
    while (m_bytes + jpeg.size() > m_maxBytes && !m_items.isEmpty()) {
        auto oldest = std::min_element(m_items.cbegin(), m_items.cend(),
                                       [](const Item &a, const Item &b) { return a.used < b.used; });
        remove(oldest.key());
    }
    // Written aside and renamed, so a half file never counts; not synced: a
    // picture lost to a crash is fetched again.
    const QString fresh = path(id) + QStringLiteral(".new");
    QFile file(fresh);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(jpeg) != jpeg.size()) {
        file.remove();
        return false;
    }
    file.close();
    QFile::remove(path(id));
    if (!QFile::rename(fresh, path(id))) {
        QFile::remove(fresh);
        return false;
    }
    m_items.insert(id, {jpeg.size(), ++m_clock});
    m_bytes += jpeg.size();
    return true;
}

void PictureCache::remove(qint64 id) {
    const auto it = m_items.find(id);
    if (it == m_items.end()) return;
    m_bytes -= it->bytes;
    m_items.erase(it);
    QFile::remove(path(id));
}

} // namespace kirondo::service
