#pragma once
// The boot screen: logo and name while the start-up loads run side by side;
// then the shell in its place (or the error panel when start-up as a whole
// failed).
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "ui/shell/shell.h"

class QLabel;
class QStackedLayout;

namespace kirondo::ui {

class KirondoLogo;

class Boot : public QWidget {
    Q_OBJECT
public:
    using Load = std::function<QCoro::Task<>()>;
    // The start-up work; the defaults are the real loads.
    struct Loads {
        Load cache, ads, downloads, prefs, review;
        static Loads standard();
    };
    explicit Boot(QWidget *parent = nullptr, Loads loads = Loads::standard());

    bool ready() const { return m_ready; }
    bool failed() const { return m_failed; }
    Shell *shell() const { return m_shell; }
    // Which view shows: 0 loading, 1 error panel, 2 shell.
    int shownView() const;
    KirondoLogo *logo() const { return m_logo; }

    // Runs the start-up loads (again on retry).
    QCoro::Task<> init();

Q_SIGNALS:
    void stateChanged();

private:
    void rebuild();
    void restyle();
    Loads m_loads;
    bool m_ready = false;
    bool m_failed = false;
    QStackedLayout *m_stack;
    QWidget *m_loadingView;
    QWidget *m_errorView;
    KirondoLogo *m_logo;
    QLabel *m_title;
    QLabel *m_subtitle;
    QPointer<Shell> m_shell;
};

} // namespace kirondo::ui
