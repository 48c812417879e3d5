/*
 * Drives the real window from code so that a step can be written as straight-line calls. Widgets
 * are looked up in the window's object tree on each call, and the one thing remembered between
 * steps is the widget shown alone. Waiting is done in nested event loops, which keeps loads and
 * painting going meanwhile.
 */
#include "tour.h"

#include "ui/app/app.h"
#include "ui/app/boot.h"
#include "ui/controls/image_loader.h"
#include "ui/controls/loading.h"
#include "ui/navigation/search_query.h"
#include "ui/navigation/section_nav.h"
#include "ui/shell/shell.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>

namespace kirondo::screens {

Tour::Tour(QWidget *window)
    : m_window(window) {}

// Null while the window holds no Shell. The section and search helpers use the result directly, so
// they need one in place.
ui::Shell *Tour::shell() const { return m_window->findChild<ui::Shell *>(); }

void Tour::selectSection(int section) { shell()->selectSection(section); }

void Tour::resetTo(int section) {
    showAlone(nullptr);
    ui::kSearchQuery().set(QString()); // empties the search field too
    // Pages are popped in all sections, not just the target, so nothing an earlier step opened
    // stays behind.
    for (int i = 0; i < ui::Shell::kSections; ++i)
        shell()->nav(i)->popToFirst();
    selectSection(section);
}

ui::SectionNav *Tour::nav() const { return shell()->currentNav(); }

void Tour::submitSearch(const QString &text) {
    shell()->searchField()->setText(text);
    shell()->submitSearch(text);
}

void Tour::settle(int maxMs) {
    QElapsedTimer t;
    t.start();
    int quiet = 0;
    while (t.elapsed() < maxMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        wait(40);
        bool busy = false;
        for (auto *s : m_window->findChildren<ui::Spinner *>())
            if (s->isVisible()) busy = true;
        if (ui::ImageLoader::instance().pending() > 0) busy = true;
        // One busy round restarts the count: five quiet rounds and a busy one mean six more are
        // needed. A round waits 40 ms, so the shortest settle takes about 240 ms.
        quiet = busy ? 0 : quiet + 1;
        // Quiet for a few rounds: pictures that were on their way have arrived.
        if (quiet >= 6) break;
    }
}

void Tour::showAlone(QWidget *w) {
    auto *app = m_window->findChild<ui::App *>();
    // Passing the widget already shown must not delete it. The QPointer is null if the widget was
    // destroyed elsewhere, and deleting null does nothing.
    if (m_alone && m_alone != w) delete m_alone.data();
    m_alone = w;
    if (w) {
        w->setParent(m_window);
        m_window->layout()->addWidget(w);
        if (app) app->hide();
        // Needed even for a widget that was visible before, as setParent() hides it.
        w->show();
    } else if (app) {
        app->show();
    }
}

void Tour::wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void Tour::click(QWidget *w) {
    const QPointF pos = QRectF(w->rect()).center();
    const QPointF global = w->mapToGlobal(pos);
    QMouseEvent press(QEvent::MouseButtonPress, pos, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
}

} // namespace kirondo::screens
