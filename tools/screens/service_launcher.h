#pragma once
// Starts kirondo-service (next to this program's build folder, or
// $KIRONDO_SERVICE) over a film list file on a free loopback port, waits until
// its import is done, and stops it at the end.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace kirondo::screens {

class ServiceLauncher {
public:
    explicit ServiceLauncher(QString filmlist)
        : m_filmlist(std::move(filmlist)) {}
    ~ServiceLauncher();
    bool start();
    QString apiBase() const { return baseUrl() + QStringLiteral("/v2"); }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString apiKey() const { return m_key; }
    QString error() const { return m_error; }

private:
    QString m_filmlist;
    QTemporaryDir m_dir; // the index lives only for this run
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_key;
    QString m_error;
};

} // namespace kirondo::screens
