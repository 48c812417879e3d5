#pragma once
// Starts the built kirondo-demo-service on a free loopback port for tests and
// tools that need a whole content service; stops it when destroyed.
#include "core/settings.h"

#include <QProcess>
#include <QString>
#include <memory>

namespace kirondo::test {

class DemoServiceProcess {
public:
    struct Options {
        int throttleKBps = 0; // video downloads at full speed unless a test asks otherwise
        int latencyMs = 0;
        QString apiKey;  // empty: a fresh random key of the real form
        QString program; // empty: programPath()
    };

    DemoServiceProcess();
    explicit DemoServiceProcess(Options options);
    ~DemoServiceProcess();
    DemoServiceProcess(const DemoServiceProcess &) = delete;
    DemoServiceProcess &operator=(const DemoServiceProcess &) = delete;

    // Starts the program and waits for its "listening on" line.
    bool start(int timeoutMs = 20000);
    void stop();
    bool isRunning() const;
    QString errorString() const { return m_error; }

    quint16 port() const { return m_port; }
    QString baseUrl() const; // "http://127.0.0.1:PORT", the web site base
    QString apiBase() const; // baseUrl() + "/v2"
    QString apiKey() const { return m_options.apiKey; }
    // The three service settings pointing at this service.
    kirondo::Settings settings() const;

    // The built program: $KIRONDO_DEMO_SERVICE if set, else the path the build
    // recorded.
    static QString programPath();
    // A random key of 70 letters and digits with one "!".
    static QString randomApiKey();

private:
    Options m_options;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace kirondo::test
