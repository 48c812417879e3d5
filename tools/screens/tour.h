#pragma once
// The screenshot tour: named steps, each bringing the program into one state
// that is then saved as a picture, in light and in dark. To add a screen, add
// a step to the table in tour_steps.cpp.
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

namespace kirondo::ui {
class Shell;
class SectionNav;
} // namespace kirondo::ui

namespace kirondo::screens {

class Tour {
public:
    explicit Tour(QWidget *window);
    QWidget *window() const { return m_window; }
    ui::Shell *shell() const;
    // Shows section i, back at its first screen (the state every step starts from).
    void resetTo(int section);
    void selectSection(int section);
    ui::SectionNav *nav() const; // the visible section's page stack
    void submitSearch(const QString &text);
    // Lets loads and pictures arrive: runs the event loop until no activity
    // indicator shows and nothing changed for a moment, at most maxMs.
    void settle(int maxMs = 6000);
    // Shows a widget alone in the window instead of the app (for states such
    // as the boot screen); nullptr brings the app back.
    void showAlone(QWidget *w);
    // Runs the event loop for ms milliseconds.
    static void wait(int ms);
    // A mouse click in the middle of w.
    static void click(QWidget *w);
    template <typename T> T *find() const { return m_window->findChild<T *>(); }

private:
    QWidget *m_window;
    QPointer<QWidget> m_alone;
};

struct TourStep {
    QString name;
    std::function<void(Tour &)> run;
};

// The steps in order; see tour_steps.cpp.
const QList<TourStep> &tourSteps();

} // namespace kirondo::screens
