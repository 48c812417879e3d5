#pragma once
// While the content service is still reading its film list it answers 503
// with its progress. A screen whose load failed that way says so instead of
// "Keine Verbindung" and loads again by itself every few seconds, until the
// service answers or the screen goes.
#include <QObject>
#include <QString>
#include <exception>
#include <functional>

class QTimer;

namespace kirondo::ui {

class AppError;

class ServiceWait : public QObject {
    Q_OBJECT
public:
    // retry runs when the interval is up after a busy answer; the owner ends
    // the waiting with its own life.
    ServiceWait(std::function<void()> retry, QObject *owner);

    // A load starts: no further retry is due until its outcome.
    void loadStarted();
    // The outcome of a load: a ServiceBusy failure keeps (or starts) the
    // waiting and schedules the next attempt; anything else ends it.
    void failed(const std::exception_ptr &e);
    void succeeded();

    bool busy() const { return m_busy; }
    double progress() const { return m_progress; }
    // The error panel's text: the waiting text while busy, else `otherwise`.
    QString message(const QString &otherwise) const;
    // Brings an error panel to the current state.
    void apply(AppError *panel, const QString &otherwise) const;

    // "Filmliste wird eingelesen (42 %)"; without a known progress no figure.
    static QString busyText(double progress);

    // Time between automatic attempts (3 s); tests shorten it.
    static void setRetryMs(int ms);
    static int retryMs();

private:
    std::function<void()> m_retry;
    QTimer *m_timer;
    bool m_busy = false;
    double m_progress = -1;
};

} // namespace kirondo::ui
