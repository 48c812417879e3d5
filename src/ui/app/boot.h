#pragma once
// The boot screen: logo and name while the start-up loads run side by side;
// then the shell in its place (or the error panel when start-up as a whole
// failed). With the program's own content service, it first waits until the
// service serves a film list, showing the download's and the reading's
// progress, or why there is no list.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "ui/shell/shell.h"

class QLabel;
class QProgressBar;
class QStackedLayout;

namespace kirondo {
class LocalService;
struct LocalServiceStatus;
}

namespace kirondo::ui {

class KirondoLogo;
class ListProblem;
class Spinner;

// The boot screen's progress lines for a state of the service; empty when
// that phase is not under way.
struct ProgressLines {
    QString download, reading;
};
ProgressLines progressLines(const LocalServiceStatus &status);

class Boot : public QWidget {
    Q_OBJECT
public:
    using Load = std::function<QCoro::Task<>()>;
    // The start-up work; the defaults are the real loads.
    struct Loads {
        Load cache, ads, downloads, prefs, review;
        static Loads standard();
    };
    // service: the program's own content service (LocalService::current()
    // unless given), or none.
    explicit Boot(QWidget *parent = nullptr, Loads loads = Loads::standard(),
                  LocalService *service = nullptr);

    bool ready() const { return m_ready; }
    bool failed() const { return m_failed; }
    Shell *shell() const { return m_shell; }
    // Which view shows: 0 loading, 1 error panel, 2 shell, 3 no film list.
    int shownView() const;
    KirondoLogo *logo() const { return m_logo; }
    // The no-list panel (built on first use).
    ListProblem *listProblem();
    // The progress lines ("" when hidden): download, then reading.
    QString downloadLine() const;
    QString readingLine() const;

    // Runs the start-up loads (again on retry).
    QCoro::Task<> init();

Q_SIGNALS:
    void stateChanged();

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    QWidget *errorView();
    void rebuild();
    void restyle();
    void showProgress();
    void retryList();
    void pickListFile();
    Loads m_loads;
    QPointer<LocalService> m_service;
    bool m_ready = false;
    bool m_failed = false;
    bool m_noList = false;
    bool m_running = false;
    QStackedLayout *m_stack;
    QWidget *m_loadingView;
    QWidget *m_errorView = nullptr;
    KirondoLogo *m_logo;
    QLabel *m_title;
    QLabel *m_subtitle;
    Spinner *m_spinner;
    QWidget *m_downloadRow;
    QLabel *m_downloadText;
    QProgressBar *m_downloadBar;
    QWidget *m_readingRow;
    QLabel *m_readingText;
    QProgressBar *m_readingBar;
    ListProblem *m_problemView = nullptr;
    QPointer<Shell> m_shell;
};

} // namespace kirondo::ui
