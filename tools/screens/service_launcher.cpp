/*
 * Turns a program path into a running loopback service that the caller owns, or into null with
 * *error filled in. Each public function resolves the path with locate() and passes it to start().
 * The content variant then polls the service's status over HTTP and hands it over only once the
 * import reports ready. That polling runs nested event loops, so other events of the calling
 * thread are handled while it blocks.
 */
#include "service_launcher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace kirondo::screens {

namespace {

// $variable if set, else besideThis relative to this program's folder; empty
// when that is no program.
QString locate(const char *variable, const QString &besideThis, QString *error) {
    // A variable set to an empty string counts as unset. One naming a wrong path is an error and
    // does not fall back to the default.
    QString program = qEnvironmentVariable(variable);
    if (program.isEmpty()) program = QCoreApplication::applicationDirPath() + besideThis;
    if (!QFileInfo(program).isExecutable()) {
        *error = QStringLiteral("%1 not found").arg(program);
        return {};
    }
    return program;
}

std::unique_ptr<launch::LoopbackService> start(launch::LoopbackService::Options options, QString *error) {
    auto service = std::make_unique<launch::LoopbackService>(std::move(options));
    if (service->start()) return service;
    *error = service->errorString();
    return nullptr;
}

} // namespace

std::unique_ptr<launch::LoopbackService> startDemoService(QString *error) {
    const QString program = locate("KIRONDO_DEMO_SERVICE", QStringLiteral("/kirondo-demo-service"), error);
    if (program.isEmpty()) return nullptr;
    return start({program, QStringLiteral("KIRONDO_DEMO_API_KEY"), {}, {}}, error);
}

std::unique_ptr<launch::LoopbackService> startContentService(const QString &filmlist,
                                                             const QString &indexPath, QString *error) {
    // From /b/tools this gives /b/tools/../src/kirondo-service, which is /b/src/kirondo-service.
    const QString program = locate("KIRONDO_SERVICE", QStringLiteral("/../src/kirondo-service"), error);
    if (program.isEmpty()) return nullptr;
    auto service = start({program,
                          QStringLiteral("KIRONDO_SERVICE_API_KEY"),
                          {},
                          {QStringLiteral("--db"), indexPath, QStringLiteral("--filmlist"), filmlist}},
                         error);
    if (!service) return nullptr;
    QNetworkAccessManager nam;
    QDeadlineTimer importDeadline(30 * 60 * 1000);
    // An early exit of the service ends the wait too, instead of using up the 30 minutes
    // (1,800,000 ms).
    while (!importDeadline.hasExpired() && service->isRunning()) {
        QNetworkReply *reply = nam.get(QNetworkRequest(QUrl(service->baseUrl() + QStringLiteral("/status"))));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray status = reply->readAll();
        reply->deleteLater();
        // A plain byte match, so a space after the colon would not count. A failed request
        // normally matches neither state and is tried again after the pause.
        if (status.contains("\"state\":\"ready\"")) return service;
        if (status.contains("\"state\":\"failed\"")) {
            *error = QStringLiteral("the import failed: %1").arg(QString::fromUtf8(status));
            return nullptr;
        }
        QEventLoop pause;
        QTimer::singleShot(500, &pause, &QEventLoop::quit);
        pause.exec();
    }
    *error = QStringLiteral("the content service was not ready in time");
    return nullptr;
}

} // namespace kirondo::screens
