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
    PushButton *retryButton() const { return m_retry; }

private:
    void restyle();
    IconLabel *m_icon;
    QLabel *m_message;
    QLabel *m_hint;
    PushButton *m_retry;
};

} // namespace kirondo::ui
