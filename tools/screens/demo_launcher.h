#pragma once
// Starts kirondo-demo-service (next to this program, or $KIRONDO_DEMO_SERVICE)
// on a free loopback port and stops it at the end.
#include <QProcess>
#include <QString>
#include <memory>

namespace kirondo::screens {

class DemoLauncher {
public:
    ~DemoLauncher();
    bool start();
    QString apiBase() const { return baseUrl() + QStringLiteral("/v2"); }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString apiKey() const { return m_key; }
    QString error() const { return m_error; }

private:
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_key;
    QString m_error;
};

} // namespace kirondo::screens
