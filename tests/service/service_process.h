#pragma once
// Starts the built kirondo-service for a test and stops it at the end. Waits
// with the event loop running, so servers of the test process (a film list
// served by the HTTP fixture) keep answering meanwhile.
#include "wire/json.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <csignal>
#include <functional>
#include <memory>

namespace kirondo::test {

inline QString servicePath() {
#ifdef KIRONDO_SERVICE
    return QStringLiteral(KIRONDO_SERVICE);
#else
    return QStringLiteral("kirondo-service");
#endif
}

inline QString generatorPath() {
#ifdef KIRONDO_FILMLIST_GEN
    return QStringLiteral(KIRONDO_FILMLIST_GEN);
#else
    return QStringLiteral("kirondo-filmlist-gen");
#endif
}

// Spins the event loop until done() or the time is up.
inline bool spinUntil(const std::function<bool()> &done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

class ServiceProcess {
public:
    ~ServiceProcess() { stop(); }

    // Runs in the child before the service starts (limits, another user).
    void setChildSetup(std::function<void()> setup) { m_childSetup = std::move(setup); }

    // Starts with the key in the environment; waits for "listening on".
    bool start(const QStringList &args, const QByteArray &key, int timeoutMs = 30000) {
        m_process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KIRONDO_SERVICE_API_KEY"), QString::fromLatin1(key));
        m_process->setProcessEnvironment(env);
        if (m_childSetup) m_process->setChildProcessModifier(m_childSetup);
        QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput,
                         [this] { m_stdout += m_process->readAllStandardOutput(); });
        QObject::connect(m_process.get(), &QProcess::readyReadStandardError,
                         [this] { m_stderr += m_process->readAllStandardError(); });
        m_process->start(servicePath(), QStringList{QStringLiteral("--port"), QStringLiteral("0")} + args);
        const bool ok = spinUntil(
            [this] { return m_stdout.contains('\n') || m_process->state() == QProcess::NotRunning; },
            timeoutMs);
        static const QRegularExpression line(
            QStringLiteral("^listening on http://127\\.0\\.0\\.1:(\\d+)\\n"));
        const auto match = line.match(QString::fromUtf8(m_stdout));
        if (!ok || !match.hasMatch()) return false;
        m_port = match.captured(1).toUShort();
        return true;
    }

    void stop() {
        if (!m_process) return;
        if (m_process->state() != QProcess::NotRunning) {
            m_process->terminate();
            if (!m_process->waitForFinished(10000)) m_process->kill();
            m_process->waitForFinished(5000);
        }
        m_stdout += m_process->readAllStandardOutput();
        m_stderr += m_process->readAllStandardError();
        m_process.reset();
    }

    qint64 processId() const { return m_process ? m_process->processId() : 0; }

    // Sends the signal and waits for the end; the exit code, or -1 when the
    // process did not exit by itself (crashed, or still running).
    int signalAndWait(int signal, int timeoutMs = 20000) {
        if (!m_process || m_process->state() == QProcess::NotRunning) return -1;
        ::kill(pid_t(m_process->processId()), signal);
        spinUntil([this] { return m_process->state() == QProcess::NotRunning; }, timeoutMs);
        if (m_process->state() != QProcess::NotRunning) return -1;
        m_stdout += m_process->readAllStandardOutput();
        m_stderr += m_process->readAllStandardError();
        return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    }

    quint16 port() const { return m_port; }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QByteArray standardOutput() const { return m_stdout; }
    QByteArray standardError() const { return m_stderr; }
    bool running() const { return m_process && m_process->state() == QProcess::Running; }

    // GET /status, decoded; an empty object when it fails.
    Json status() {
        QNetworkRequest req{QUrl(base() + QStringLiteral("/status"))};
        QNetworkReply *reply = m_nam.get(req);
        spinUntil([reply] { return reply->isFinished(); }, 10000);
        const Json j = Json::parse(reply->readAll().toStdString(), nullptr, false);
        reply->deleteLater();
        return j.is_object() ? j : Json::object();
    }

    std::string state() { return status().value("state", std::string()); }

    // Waits until no import runs; true when the state is then "ready".
    bool waitReady(int timeoutMs = 120000) {
        std::string s;
        spinUntil(
            [&] {
                s = state();
                return s == "ready" || s == "failed" || !running();
            },
            timeoutMs);
        return s == "ready";
    }

private:
    std::unique_ptr<QProcess> m_process;
    QByteArray m_stdout;
    QByteArray m_stderr;
    quint16 m_port = 0;
    QNetworkAccessManager m_nam;
    std::function<void()> m_childSetup;
};

} // namespace kirondo::test
