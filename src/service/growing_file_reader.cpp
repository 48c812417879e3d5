/*
 * Two counters drive the reading: the writer raises m_available, readData() raises m_read, and the
 * reader sleeps while they are equal and no end or failure is known. One mutex guards the counters
 * and flags, and each writer call notifies after releasing it.
 */
#include "service/growing_file_reader.h"

namespace kirondo::service {

GrowingFileReader::GrowingFileReader(const QString &path, QObject *parent)
    : QIODevice(parent)
    , m_file(path) {}

GrowingFileReader::~GrowingFileReader() { fail(QStringLiteral("closed")); }

bool GrowingFileReader::open(OpenMode) {
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        setErrorString(m_file.errorString());
        return false;
    }
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void GrowingFileReader::close() {
    QIODevice::close();
    m_file.close();
}

void GrowingFileReader::appended(qint64 bytes) {
    {
        std::lock_guard lock(m_mutex);
        m_available += bytes;
    }
    m_changed.notify_all();
}

void GrowingFileReader::finish() {
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_changed.notify_all();
}

void GrowingFileReader::fail(const QString &why) {
    {
        std::lock_guard lock(m_mutex);
        if (m_failed) return; // the first reason counts
        m_failed = true;
        m_failure = why;
    }
    m_changed.notify_all();
}

qint64 GrowingFileReader::announced() const {
    std::lock_guard lock(m_mutex);
    return m_available;
}

qint64 GrowingFileReader::readData(char *data, qint64 maxSize) {
    qint64 n = 0;
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_failed || m_read < m_available || m_finished; });
        // Checked before the counters: after a failure even bytes already announced are withheld.
        if (m_failed) {
            setErrorString(m_failure);
            return -1;
        }
        // With 10000 bytes announced and 9000 read, a request for 4096 gets 1000. After finish()
        // the rest is still delivered before the end is reported.
        n = std::min(maxSize, m_available - m_read);
        if (n <= 0) return 0; // finished, and all of it read
    }
    // Read without the lock, so a slow disk does not hold up the writer.
    const qint64 got = m_file.read(data, n);
    // Announced bytes must be there, so an empty read is an error, not the end.
    if (got <= 0) {
        setErrorString(got < 0 ? m_file.errorString()
                               : QStringLiteral("%1 is shorter than written").arg(m_file.fileName()));
        return -1;
    }
    std::lock_guard lock(m_mutex);
    m_read += got;
    return got;
}

qint64 GrowingFileReader::writeData(const char *, qint64) { return -1; }

} // namespace kirondo::service
