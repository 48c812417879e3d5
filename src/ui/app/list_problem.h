#pragma once
// The boot screen's panel when the program's own service has no film list to
// serve: what went wrong, "Erneut versuchen" and "Filmliste aus Datei …".
#include <QWidget>
#include <functional>

class QLabel;

namespace kirondo {
struct LocalServiceStatus;
}

namespace kirondo::ui {

class IconLabel;
class PushButton;

// The German sentence for a failed first import (by the service's error
// kind), or endMessage when the service itself ended or could not start.
QString listProblemMessage(const LocalServiceStatus &status, const QString &endMessage);

class ListProblem : public QWidget {
    Q_OBJECT
public:
    ListProblem(std::function<void()> onRetry, std::function<void()> onPickFile, QWidget *parent = nullptr);
    void setMessage(const QString &message, bool offline);
    QString message() const;
    PushButton *retryButton() const { return m_retry; }
    PushButton *fileButton() const { return m_file; }

private:
    void restyle();
    IconLabel *m_icon;
    QLabel *m_title;
    QLabel *m_message;
    PushButton *m_retry;
    PushButton *m_file;
};

} // namespace kirondo::ui
