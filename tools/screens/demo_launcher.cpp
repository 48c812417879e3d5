/*
 * Starts the demo service as a child process with a newly made key and waits until its output
 * names the port. The port and key then feed the addresses and key that callers read. A failed
 * start() leaves its reason in the error text, and the destructor ends whatever process is still
 * running.
 */
#include "demo_launcher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace kirondo::screens {

DemoLauncher::~DemoLauncher() {
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        // A service that doesn't end within three seconds is killed; the second wait lets the kill
        // take effect before the process object goes.
        if (!m_process->waitForFinished(3000)) m_process->kill();
        m_process->waitForFinished(3000);
    }
}

bool DemoLauncher::start() {
    QString program = qEnvironmentVariable("KIRONDO_DEMO_SERVICE");
    if (program.isEmpty())
        program = QCoreApplication::applicationDirPath() + QStringLiteral("/kirondo-demo-service");
    if (!QFileInfo(program).isExecutable()) {
        m_error = QStringLiteral("%1 not found").arg(program);
        return false;
    }
    // A fresh key of the service's form: 69 letters and digits and one "!".
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    auto *rng = QRandomGenerator::global();
    // sizeof counts the terminating zero, hence the minus one; bounded() excludes its upper limit,
    // so the index runs from 0 to 61.
    for (int i = 0; i < 69; ++i)
        m_key += QLatin1Char(alphabet[rng->bounded(int(sizeof(alphabet) - 1))]);
    // The position is 1 to 68, so the "!" is neither first nor last: at 68 one of the 69
    // characters still follows it.
    m_key.insert(rng->bounded(1, 69), QLatin1Char('!'));
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KIRONDO_DEMO_API_KEY"), m_key);
    m_process->setProcessEnvironment(env);
    m_process->start(program, {QStringLiteral("--port"), QStringLiteral("0")});
    if (!m_process->waitForStarted(10000)) {
        m_error = m_process->errorString();
        return false;
    }
    static const QRegularExpression line(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    QByteArray out;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && m_process->state() == QProcess::Running) {
        // Waiting in slices of 200 ms lets the loop recheck both the deadline and whether the
        // process still runs.
        m_process->waitForReadyRead(200);
        out += m_process->readAllStandardOutput();
        const auto m = line.match(QString::fromUtf8(out));
        if (m.hasMatch()) {
            m_port = quint16(m.captured(1).toUInt());
            return true;
        }
    }
    // A service that is merely slow is still running here; the destructor ends it.
    m_error = QStringLiteral("the demo service did not report its port");
    return false;
}

} // namespace kirondo::screens
