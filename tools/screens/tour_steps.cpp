// The steps of the screenshot tour, in order. Each brings the program into one
// state; the tour then waits for loads and saves the window as
// NN-name-light.png and NN-name-dark.png. Screens add their own steps here.
#include "tour.h"

#include "detail_steps.h"

#include "core/ads.h"
#include "core/api.h"
#include "core/error.h"
#include "core/settings.h"
#include "ui/app/boot.h"
#include "ui/controls/select.h"
#include "ui/lists/results_area.h"
#include "ui/navigation/search_query.h"
#include "ui/navigation/section_nav.h"
#include "ui/screens/about/about_view.h"
#include "ui/screens/categories/category_grid.h"
#include "ui/screens/channels/row_list.h"
#include "ui/screens/channels/series_list_view.h"
#include "ui/screens/program/program_view.h"
#include "ui/shell/shell.h"
#include "ui/theme/theme.h"
#include <QCoreApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QObject>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

namespace kirondo::screens {

namespace {

// A load that never ends, so the boot screen stays on its loading view.
QCoro::Task<> endless() {
    // The timer is never started, so timeout never fires and the coroutine stays suspended here.
    QTimer never;
    co_await qCoro(&never, &QTimer::timeout);
}

QCoro::Task<> failing() {
    // Suspends first, so the error comes later out of the event loop and not during the call that
    // starts the load.
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    throw Error(QStringLiteral("start-up failed"));
}

QCoro::Task<> nothing() { co_return; }

// A click on a painted cell of a list (rows, tiles), in viewport coordinates.
void clickAt(QWidget *viewport, QPoint pos) {
    const QPointF global = viewport->mapToGlobal(QPointF(pos));
    // Cells are painted and not widgets of their own, so Tour::click, which hits a widget's
    // middle, cannot reach them. sendEvent delivers at once, so the press is handled before the
    // release is sent.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), global, Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(viewport, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pos), global, Qt::LeftButton, {}, {});
    QCoreApplication::sendEvent(viewport, &release);
}

// Only the first load varies and the other four finish at once, so that one alone decides which
// state the boot screen stays in. The result has no parent until showAlone() puts it in the window
// and later deletes it.
ui::Boot *bootWith(ui::Boot::Load cache) {
    return new ui::Boot(nullptr, {std::move(cache), nothing, nothing, nothing, nothing});
}

} // namespace

// Order matters: steps that do not call resetTo() carry on from the page the step before them left
// open, and settings such as the grid mode last until another step changes them.
const QList<TourStep> &tourSteps() {
    static const QList<TourStep> steps = {
        {"boot", [](Tour &t) { t.showAlone(bootWith(endless)); }},
        {"boot-failed", [](Tour &t) { t.showAlone(bootWith(failing)); }},
        {"beliebt", [](Tour &t) { t.resetTo(0); }},
        {"suche",
         [](Tour &t) {
             // Has to come before the search, as resetTo() empties the query.
             t.resetTo(0);
             t.submitSearch(QStringLiteral("krimi"));
         }},
        {"sender", [](Tour &t) { t.resetTo(1); }},
        {"programm", [](Tour &t) { t.resetTo(2); }},
        {"kategorien", [](Tour &t) { t.resetTo(3); }},
        {"downloads",
         [](Tour &t) {
             clearDownloads();
             t.resetTo(4);
         }},
        {"ueber", [](Tour &t) { t.resetTo(5); }},
        {"ueber-ohne-konfiguration",
         [](Tour &t) {
             // As after a failed configuration load: the logo panel. The loaded
             // configuration comes back at once for the next round.
             t.resetTo(5);
             // Taken by value, so replacing the configuration below leaves this copy intact. The
             // rebuild has to run between the two setCfgForTesting() calls to see the empty one.
             const AdConfig loaded = Ads::cfg();
             Ads::setCfgForTesting(AdConfig{});
             if (auto *about = qobject_cast<ui::AboutView *>(t.nav()->first())) about->rebuild();
             Ads::setCfgForTesting(loaded);
         }},
        {"auswahl-offen",
         [](Tour &t) {
             // The first selector of the programme guide, opened.
             t.resetTo(2);
             // The selector is looked up just once, so the page gets time to load first. If none
             // is found, the step shows the plain page.
             t.settle();
             if (auto *sel = t.nav()->top()->findChild<ui::Select *>()) sel->open();
         }},
        {"suche-tabelle-sortiert",
         [](Tour &t) {
             // Stays off for the following steps until sender-serien turns it on again.
             ui::kGridMode().set(false);
             t.resetTo(0);
             t.submitSearch(QStringLiteral("tagesblick"));
             // The results have to be there before their area is looked up and sorted.
             t.settle();
             if (auto *area = t.nav()->top()->findChild<ui::ResultsArea *>()) area->toggleSort(0);
         }},
        {"suche-leer",
         [](Tour &t) {
             t.resetTo(0);
             t.submitSearch(QStringLiteral("xqzxqz"));
         }},
        {"suche-fehler",
         [](Tour &t) {
             // The service out of reach, nothing cached: nothing to show.
             const Settings ok = Settings::current();
             Settings dead = ok;
             dead.apiBase = QStringLiteral("http://127.0.0.1:9/v2");
             Settings::setCurrent(dead);
             // Answers cached by earlier steps could otherwise be shown in place of the error.
             Api::clearCacheForTesting();
             t.resetTo(0);
             // Lets the section's own loads run out against the dead address before the search
             // starts.
             t.settle();
             t.submitSearch(QStringLiteral("unerreichbar"));
             t.settle();
             // Put back only after the second settle, so the search's requests are made while the
             // dead address is still set. The two waits can take about 12 seconds together.
             Settings::setCurrent(ok);
         }},
        {"sender-serien",
         [](Tour &t) {
             ui::kSearchQuery().set(QString());
             ui::kGridMode().set(true);
             t.resetTo(1);
             t.settle();
             // Row 0 has a place to click only once the list is filled, hence the settle before.
             if (auto *list = t.nav()->top()->findChild<ui::RowList *>())
                 clickAt(list->viewport(), list->rowRect(0).center());
         }},
        {"sender-serien-filter",
         [](Tour &t) {
             // Works on the page opened by the click in sender-serien. On any other page the cast
             // gives null and nothing is filtered.
             if (auto *series = qobject_cast<ui::SeriesListView *>(t.nav()->top()))
                 series->filterField()->setText(QStringLiteral("der"));
         }},
        {"sender-folgen",
         [](Tour &t) {
             // Row 0 of the list as the filter step left it, so a different filter text can lead
             // to a different series.
             if (auto *list = t.nav()->top()->findChild<ui::RowList *>())
                 clickAt(list->viewport(), list->rowRect(0).center());
         }},
        {"programm-gestern",
         [](Tour &t) {
             t.resetTo(2);
             t.settle();
             // The step auswahl-offen opens a selector on this same first page, and resetTo() pops
             // pages without closing it.
             for (auto *sel : t.nav()->top()->findChildren<ui::Select *>())
                 sel->close();
             // If there is no second day option, value(1) gives a default-built one instead of
             // reading out of range.
             if (auto *view = qobject_cast<ui::ProgramView *>(t.nav()->top()))
                 view->pickDay(view->dayOptionsNow().value(1).key);
         }},
        {"kategorie-ergebnisse",
         [](Tour &t) {
             t.resetTo(3);
             t.settle();
             // As with the rows, the tile's rectangle is asked for after the settle, when the grid
             // has had time to fill.
             if (auto *grid = t.nav()->top()->findChild<ui::CategoryGrid *>())
                 clickAt(grid->viewport(), grid->tileRect(0).center());
         }},
        {"detail-laden", showDetailLoading},
        {"detail-fehler", showDetailFailed},
        {"detail", showDetail},
        {"detail-ohne-bild", showDetailWithoutPicture},
        {"detail-download-menue", openDownloadMenu},
        {"detail-download-hinweis", chooseDownload},
        {"detail-bewertung-gewaehlt", pickRating},
        {"detail-bewertung-gesendet", sendRating},
        {"downloads-liste", showDownloadsList},
    };
    // The list is built on the first call and lives until the program ends, so callers may keep
    // the reference. The lambdas capture nothing, so a step can be run again for the other theme.
    return steps;
}

} // namespace kirondo::screens
