/*
 * Runs a service program as a child process and learns its port from the first line it prints.
 * start() ends any earlier child, passes the key in the environment and reads standard output
 * until a whole line has arrived; stop() ends the child and sets the port back to 0. The key is
 * settled in the constructor, so it stays the same over restarts.
 */
#include "launcher/loopback_service.h"

#include "core/api_key.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace kirondo::launch {

LoopbackService::LoopbackService(Options options)
    : m_options(std::move(options)) {
    if (m_options.apiKey.isEmpty()) m_options.apiKey = randomApiKey();
}

LoopbackService::~LoopbackService() { stop(); }

bool LoopbackService::start(int timeoutMs) {
    stop();
    m_error.clear();
    m_process = std::make_unique<QProcess>();
    // Only standard error is passed through to the caller's own; standard output stays readable
    // here for the port line.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(m_options.keyVariable, m_options.apiKey);
    m_process->setProcessEnvironment(env);
    m_process->start(m_options.program,
                     QStringList{QStringLiteral("--port"), QStringLiteral("0")} + m_options.arguments);
    if (!m_process->waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(m_options.program, m_process->errorString());
        m_process.reset();
        return false;
    }
    static const QRegularExpression line(QStringLiteral("^listening on http://127\\.0\\.0\\.1:(\\d+)$"));
    QByteArray out;
    // This deadline begins after the wait for the process to start, so start() can take about
    // twice timeoutMs.
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (!out.contains('\n') &&
            !m_process->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            if (m_process->state() != QProcess::Running) break;
            continue;
        }
        out += m_process->readAllStandardOutput();
        const qsizetype nl = out.indexOf('\n');
        // Output can arrive in pieces, and a port cut short, 5012 of 50123, would still match the
        // pattern. Nothing is parsed before the newline is there.
        if (nl < 0) continue;
        const auto match = line.match(QString::fromUtf8(out.left(nl)));
        if (!match.hasMatch()) {
            m_error = QStringLiteral("unexpected first line: %1").arg(QString::fromUtf8(out.left(nl)));
            stop();
            return false;
        }
        m_port = quint16(match.captured(1).toUInt());
        return true;
    }
    // The state is read before stop(), which drops the process object.
    m_error = m_process->state() == QProcess::Running
                  ? QStringLiteral("no \"listening on\" line in time")
                  : QStringLiteral("the service ended before it was ready");
    stop();
    return false;
}

void LoopbackService::stop() {
    if (!m_process) return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        // A child that ignores the request to end is killed after five seconds.
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
    m_port = 0;
}

bool LoopbackService::isRunning() const { return m_process && m_process->state() == QProcess::Running; }

} // namespace kirondo::launch
