// The steps of the screenshot tour, in order. Each brings the program into one
// state; the tour then waits for loads and saves the window as
// NN-name-light.png and NN-name-dark.png. Screens add their own steps here.
#include "tour.h"

#include "core/error.h"
#include "ui/app/boot.h"
#include "ui/controls/select.h"
#include "ui/shell/section_nav.h"
#include "ui/shell/shell.h"
#include <QLineEdit>
#include <QObject>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

namespace kirondo::screens {

namespace {

// A load that never ends, so the boot screen stays on its loading view.
QCoro::Task<> endless() {
    QTimer never;
    co_await qCoro(&never, &QTimer::timeout);
}

QCoro::Task<> failing() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    throw Error(QStringLiteral("start-up failed"));
}

QCoro::Task<> nothing() { co_return; }

ui::Boot *bootWith(ui::Boot::Load cache) {
    return new ui::Boot(nullptr, {std::move(cache), nothing, nothing, nothing, nothing});
}

} // namespace

const QList<TourStep> &tourSteps() {
    static const QList<TourStep> steps = {
        {"boot", [](Tour &t) { t.showAlone(bootWith(endless)); }},
        {"boot-failed", [](Tour &t) { t.showAlone(bootWith(failing)); }},
        {"beliebt", [](Tour &t) { t.resetTo(0); }},
        {"suche", [](Tour &t) {
             t.resetTo(0);
             t.submitSearch(QStringLiteral("krimi"));
         }},
        {"sender", [](Tour &t) { t.resetTo(1); }},
        {"programm", [](Tour &t) { t.resetTo(2); }},
        {"kategorien", [](Tour &t) { t.resetTo(3); }},
        {"downloads", [](Tour &t) { t.resetTo(4); }},
        {"ueber", [](Tour &t) { t.resetTo(5); }},
        {"auswahl-offen", [](Tour &t) {
             // The first selector of the programme guide, opened.
             t.resetTo(2);
             t.settle();
             if (auto *sel = t.nav()->top()->findChild<ui::Select *>()) sel->open();
         }},
    };
    return steps;
}

} // namespace kirondo::screens
