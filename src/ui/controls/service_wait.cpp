/*
 * Keeps a load going while the service reports itself busy: each busy failure arms a one-shot
 * timer that runs the retry callback, and success or another failure ends the wait. The owner
 * reports every load's start and outcome, then calls apply to show the state on the error panel.
 */
#include "ui/controls/service_wait.h"

#include "core/error.h"
#include "ui/controls/app_error.h"

#include <QLocale>
#include <QTimer>
#include <cmath>

namespace kirondo::ui {

namespace {
int g_retryMs = 3000;
}

void ServiceWait::setRetryMs(int ms) { g_retryMs = ms; }
int ServiceWait::retryMs() { return g_retryMs; }

ServiceWait::ServiceWait(std::function<void()> retry, QObject *owner)
    : QObject(owner)
    , m_retry(std::move(retry))
    , m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (m_retry) m_retry();
    });
}

// Stops a pending retry from starting a second load, but keeps the busy state, so the message
// stays the same meanwhile.
void ServiceWait::loadStarted() { m_timer->stop(); }

void ServiceWait::failed(const std::exception_ptr &e) {
    try {
        // Rethrowing is how the stored exception's type is found; a null pointer falls through and
        // ends the wait.
        if (e) std::rethrow_exception(e);
    } catch (const ServiceBusy &busy) {
        m_busy = true;
        m_progress = busy.progress();
        m_timer->start(g_retryMs);
        return;
    } catch (...) {
        // Any other failure ends the wait; the load that met it has logged it.
    }
    m_busy = false;
    m_progress = -1;
    m_timer->stop();
}

void ServiceWait::succeeded() {
    m_busy = false;
    m_progress = -1;
    m_timer->stop();
}

QString ServiceWait::busyText(double progress) {
    const QString text = QStringLiteral("Filmliste wird eingelesen");
    // Written as a negation so that NaN, like the -1 for unknown progress, gives the text without
    // a percentage.
    if (!(progress >= 0)) return text;
    // Whole percent, rounded down: 100 % only once the service is done.
    const int percent = int(std::floor(std::min(progress, 1.0) * 100.0));
    return text + QStringLiteral(" (") + QLocale(QLocale::German, QLocale::Germany).toString(percent) +
           QStringLiteral(" %)");
}

QString ServiceWait::message(const QString &otherwise) const {
    return m_busy ? busyText(m_progress) : otherwise;
}

void ServiceWait::apply(AppError *panel, const QString &otherwise) const {
    if (panel) panel->setState(message(otherwise), m_busy);
}

} // namespace kirondo::ui
