#pragma once
// The error panel: no-network icon, message, hint and "Erneut versuchen".
#include <QWidget>
#include <functional>

class QLabel;

namespace kirondo::ui {

class IconLabel;
class PushButton;

class AppError : public QWidget {
    Q_OBJECT
public:
    AppError(const QString &message, std::function<void()> onRetry, QWidget *parent = nullptr);
    QString message() const;
    QString hint() const;
    PushButton *retryButton() const { return m_retry; }
    // The panel while the content service is still reading its film list:
    // waiting set, message is that state and the hint says it goes on by
    // itself; unset, message is the failure and the hint the usual one.
    void setState(const QString &message, bool waiting);
    bool waiting() const { return m_waiting; }

private:
    void restyle();
    IconLabel *m_icon;
    QLabel *m_message;
    QLabel *m_hint;
    PushButton *m_retry;
    bool m_waiting = false;
};

} // namespace kirondo::ui
