#pragma once
// A file that is still being written, read as a stream: the import reads a
// film list while its download goes on. A read returns what is on disk; once
// everything so far is read it waits until the writer appends more, finishes
// or fails. A failed writer makes the reads fail, so the import fails too.
#include <QFile>
#include <QIODevice>
#include <condition_variable>
#include <mutex>

namespace kirondo::service {

class GrowingFileReader : public QIODevice {
    Q_OBJECT
public:
    explicit GrowingFileReader(const QString &path, QObject *parent = nullptr);
    ~GrowingFileReader() override;

    // Read-only and unbuffered, whatever else mode asks for.
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return true; }

    // The writer's side, from any thread. The bytes must be in the file
    // (written unbuffered) before they are announced.
    void appended(qint64 bytes);
    void finish();
    void fail(const QString &why);

    qint64 announced() const;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    QFile m_file;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_available = 0; // announced by the writer
    qint64 m_read = 0;
    bool m_finished = false;
    bool m_failed = false;
    QString m_failure;
};

} // namespace kirondo::service
