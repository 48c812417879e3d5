#pragma once
// Starts a content service program (the real one or the demo) on a free
// loopback port for tests and tools, and stops it when destroyed. The key goes
// through the environment, never the command line.
#include "core/api_key.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

namespace kirondo::launch {

using kirondo::randomApiKey;

class LoopbackService {
public:
    struct Options {
        QString program;
        QString keyVariable;   // the environment variable the program reads its key from
        QString apiKey;        // empty: randomApiKey()
        QStringList arguments; // after "--port 0"
    };

    explicit LoopbackService(Options options);
    ~LoopbackService();
    LoopbackService(const LoopbackService &) = delete;
    LoopbackService &operator=(const LoopbackService &) = delete;

    // Starts the program and waits for its first line,
    // "listening on http://127.0.0.1:PORT".
    bool start(int timeoutMs = 20000);
    void stop();
    bool isRunning() const;
    QString errorString() const { return m_error; }

    quint16 port() const { return m_port; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString apiBase() const { return baseUrl() + QStringLiteral("/v2"); }
    QString apiKey() const { return m_options.apiKey; }

private:
    Options m_options;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace kirondo::launch
