#pragma once
// One Kirondo per user: the first start holds a lock and listens on a local
// socket; a later start asks it to raise its window and ends.
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

namespace kirondo::host {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // folder: where the lock and the socket live (the runtime folder by default).
    explicit SingleInstance(QString folder = defaultFolder(), QObject *parent = nullptr);
    ~SingleInstance() override;

    static QString defaultFolder();

    // True when this is the first: it now answers later starts. False when
    // another runs; it has then been asked to raise its window (if it could be
    // reached within timeoutMs).
    bool claim(int timeoutMs = 3000);
    bool reachedOther() const { return m_reached; }

Q_SIGNALS:
    // A later start asked for the window.
    void raiseRequested();

private:
    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    bool m_reached = false;
};

} // namespace kirondo::host
