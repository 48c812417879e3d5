#pragma once
// Starts the built kirondo-demo-service on a free loopback port for tests and
// tools that need a whole content service; stops it when destroyed.
#include "core/settings.h"
#include "launcher/loopback_service.h"

#include <QString>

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
    bool start(int timeoutMs = 20000) { return m_service.start(timeoutMs); }
    void stop() { m_service.stop(); }
    bool isRunning() const { return m_service.isRunning(); }
    QString errorString() const { return m_service.errorString(); }

    quint16 port() const { return m_service.port(); }
    QString baseUrl() const { return m_service.baseUrl(); } // the web site base
    QString apiBase() const { return m_service.apiBase(); } // baseUrl() + "/v2"
    QString apiKey() const { return m_service.apiKey(); }
    // The three service settings pointing at this service.
    kirondo::Settings settings() const;

    // The built program: $KIRONDO_DEMO_SERVICE if set, else the path the build
    // recorded.
    static QString programPath();
    // A random key of 70 letters and digits with one "!".
    static QString randomApiKey() { return launch::randomApiKey(); }

private:
    launch::LoopbackService m_service;
};

} // namespace kirondo::test
