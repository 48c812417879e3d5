#include "service_launcher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

namespace kirondo::screens {

ServiceLauncher::~ServiceLauncher() {
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) m_process->kill();
        m_process->waitForFinished(3000);
    }
}

bool ServiceLauncher::start() {
    QString program = qEnvironmentVariable("KIRONDO_SERVICE");
    if (program.isEmpty())
        program = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/kirondo-service");
    if (!QFileInfo(program).isExecutable()) {
        m_error = QStringLiteral("%1 not found").arg(program);
        return false;
    }
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    auto *rng = QRandomGenerator::global();
    for (int i = 0; i < 69; ++i)
        m_key += QLatin1Char(alphabet[rng->bounded(int(sizeof(alphabet) - 1))]);
    m_key.insert(rng->bounded(1, 69), QLatin1Char('!'));
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KIRONDO_SERVICE_API_KEY"), m_key);
    m_process->setProcessEnvironment(env);
    m_process->start(program, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--db"),
                               m_dir.filePath(QStringLiteral("index.sqlite")), QStringLiteral("--filmlist"),
                               m_filmlist});
    if (!m_process->waitForStarted(10000)) {
        m_error = m_process->errorString();
        return false;
    }
    static const QRegularExpression line(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    QByteArray out;
    QDeadlineTimer deadline(20000);
    while (!m_port && !deadline.hasExpired() && m_process->state() == QProcess::Running) {
        m_process->waitForReadyRead(200);
        out += m_process->readAllStandardOutput();
        if (const auto m = line.match(QString::fromUtf8(out)); m.hasMatch())
            m_port = quint16(m.captured(1).toUInt());
    }
    if (!m_port) {
        m_error = QStringLiteral("the content service did not report its port");
        return false;
    }
    // The import runs in the service; the screens need its index.
    QNetworkAccessManager nam;
    QDeadlineTimer importDeadline(30 * 60 * 1000);
    while (!importDeadline.hasExpired() && m_process->state() == QProcess::Running) {
        QNetworkReply *reply = nam.get(QNetworkRequest(QUrl(baseUrl() + QStringLiteral("/status"))));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray status = reply->readAll();
        reply->deleteLater();
        if (status.contains("\"state\":\"ready\"")) return true;
        if (status.contains("\"state\":\"failed\"")) {
            m_error = QStringLiteral("the import failed: %1").arg(QString::fromUtf8(status));
            return false;
        }
        QEventLoop pause;
        QTimer::singleShot(500, &pause, &QEventLoop::quit);
        pause.exec();
    }
    m_error = QStringLiteral("the content service was not ready in time");
    return false;
}

} // namespace kirondo::screens
