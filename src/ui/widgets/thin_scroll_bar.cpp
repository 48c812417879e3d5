/*
 * Gives a scroll area a vertical bar whose handle shows while the value changes. Each change sets
 * the "scrolling" property, which a rule in the style sheet matches, and starts a timer whose
 * timeout clears it.
 */
#include "ui/widgets/thin_scroll_bar.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>

namespace kirondo::ui::detail {

namespace {
const char *kCss =
    "QScrollBar:vertical { width: 3px; background: transparent; margin: 0; border: none; }"
    "QScrollBar::handle:vertical { background: transparent; border-radius: 1px; min-height: 24px; }"
    "QScrollBar[scrolling=\"true\"]::handle:vertical { background: rgba(128,128,128,0.55); }"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; }"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }";

void setScrolling(QScrollBar *bar, bool on) {
    if (bar->property("scrolling").toBool() == on) return;
    bar->setProperty("scrolling", on);
    // Property selectors are evaluated when a widget is polished, so the new value shows only
    // after this round.
    bar->style()->unpolish(bar);
    bar->style()->polish(bar);
    bar->update();
}
} // namespace

void applyThinScrollBar(QAbstractScrollArea *area) {
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *bar = area->verticalScrollBar();
    bar->setStyleSheet(QString::fromLatin1(kCss));
    bar->setProperty("scrolling", false);
    // Parented to the bar, so the timer goes when the bar does.
    auto *hide = new QTimer(bar);
    hide->setSingleShot(true);
    hide->setInterval(900);
    QObject::connect(hide, &QTimer::timeout, bar, [bar] { setScrolling(bar, false); });
    QObject::connect(bar, &QScrollBar::valueChanged, bar, [bar, hide] {
        setScrolling(bar, true);
        // Restarts a running timer: the 900 ms count from the last change.
        hide->start();
    });
}

} // namespace kirondo::ui::detail
