/*
 * Keeps a list of screens as child widgets, the last being the top, and moves between them with an
 * optional slide, while an overlay stays raised above them. Adding, removing and revealing share
 * the page list and a map from each pushed screen to the control that had focus before it. Focus
 * is read before pages change, because hiding or removing a page can move it. The first screen may
 * be built late, on the first request for the pages. An event filter on the overlay narrows it to
 * its shown children, so that clicks elsewhere reach the pages.
 */
#include "ui/navigation/section_nav.h"

#include "ui/controls/buttons.h"
#include "ui/controls/mac.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme.h"
#include <QApplication>
#include <QChildEvent>
#include <QEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegion>

namespace kirondo::ui {

namespace {

// One value for every stack in the process. It is read when a slide starts, so a change leaves
// running slides alone.
int g_animationMs = 200;

// The back button; remembers its screen so it can hide itself when that screen
// turns out to be the first of its stack.
class BackButton : public PushButton {
public:
    explicit BackButton(QWidget *screen)
        : m_screen(screen) {
        setFlat(true);
        setIcon(ui::icon(QStringLiteral("chevron_left"), [] { return textColor(dark()); }));
        setIconSize(QSize(18, 18));
        setMinimumSize(28, 28);
        setToolTip(QStringLiteral("Zurück"));
        setAccessibleName(QStringLiteral("Zurück"));
        setCursor(Qt::PointingHandCursor);
        setStyleSheet(QStringLiteral(
                          "QPushButton { border: 1px solid transparent; background: transparent; padding: 0; "
                          "border-radius: 6px; }"
                          "QPushButton:hover { background: rgba(128,128,128,0.15); }"
                          "QPushButton[focusRing=\"true\"] { border-color: %1; }")
                          .arg(accent().name()));
        // The stack is looked up on each click and not stored, since the screen may not have been
        // placed in one when the button was built.
        connect(this, &QPushButton::clicked, this, [this] {
            if (auto *nav = SectionNav::of(m_screen ? m_screen.data() : this)) nav->pop();
        });
    }
    // Hides explicitly, so showing the page later does not bring the button back. Nothing here
    // shows it again.
    void placed() {
        auto *nav = SectionNav::of(this);
        if (nav && nav->indexOf(this) == 0) setHidden(true);
    }

private:
    QPointer<QWidget> m_screen;
};

// BackButton has no Q_OBJECT macro, so the meta-object search cannot single it out: all push
// buttons are collected and dynamic_cast picks the right ones.
void updateBackButtons(QWidget *screen) {
    for (auto *b : screen->findChildren<QPushButton *>())
        if (auto *bb = dynamic_cast<BackButton *>(b)) bb->placed();
}

} // namespace

void SectionNav::setAnimationMs(int ms) { g_animationMs = ms; }
int SectionNav::animationMs() { return g_animationMs; }

// Delegates with an empty function, so createFirstScreen() has nothing to do later. A null
// firstScreen leaves the stack empty.
SectionNav::SectionNav(QWidget *firstScreen, QWidget *parent)
    : SectionNav(std::function<QWidget *()>(), parent) {
    place(firstScreen);
}

SectionNav::SectionNav(std::function<QWidget *()> makeFirst, QWidget *parent)
    : QWidget(parent)
    , m_makeFirst(std::move(makeFirst))
    , m_overlay(new QWidget(this)) {
    m_overlay->setObjectName(QStringLiteral("sectionOverlay"));
    m_overlay->installEventFilter(this);
    m_overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_overlay->raise();
}

void SectionNav::place(QWidget *firstScreen) {
    if (!firstScreen) return;
    firstScreen->setParent(this);
    firstScreen->setGeometry(rect());
    firstScreen->show();
    m_pages.append(firstScreen);
    // Needs the page in m_pages already: placed() asks for the index, and an unlisted page gives
    // -1, which would leave the back button showing.
    updateBackButtons(firstScreen);
    m_overlay->raise();
}

void SectionNav::createFirstScreen() const {
    if (!m_makeFirst) return;
    // Taken first: the screen's own construction may ask for the stack.
    const auto make = std::move(m_makeFirst);
    // A moved-from std::function has no specified content, so it is emptied explicitly. A nested
    // call during make() then returns at the check above and sees an empty stack instead of
    // building a second screen.
    m_makeFirst = nullptr;
    const_cast<SectionNav *>(this)->place(make());
}

void SectionNav::showEvent(QShowEvent *) { createFirstScreen(); }

// Starts at the parent, so a SectionNav passed in yields the stack around it, not itself.
SectionNav *SectionNav::of(const QWidget *w) {
    for (auto *p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
        if (auto *nav = qobject_cast<SectionNav *>(p)) return nav;
    return nullptr;
}

// Climbs to the direct child of this stack and looks that up. The overlay and a popped screen
// still sliding out are direct children too, but not in m_pages, so their contents give -1.
int SectionNav::indexOf(const QWidget *w) const {
    for (; w; w = w->parentWidget()) {
        if (w->parentWidget() == this) return int(m_pages.indexOf(const_cast<QWidget *>(w)));
    }
    return -1;
}

namespace {
// The first control a Tab would reach inside w, or nullptr.
QWidget *firstTabStop(QWidget *w) {
    // The focus chain is a ring through the whole window, so the loop ends on coming back to w,
    // and widgets outside w are skipped. isVisibleTo(w) also works while w itself is not shown.
    for (QWidget *c = w->nextInFocusChain(); c && c != w; c = c->nextInFocusChain())
        if (w->isAncestorOf(c) && c->isVisibleTo(w) && c->isEnabled() && (c->focusPolicy() & Qt::TabFocus))
            return c;
    return nullptr;
}
} // namespace

void SectionNav::focusTop(Qt::FocusReason reason) {
    QWidget *page = top();
    if (!page) return;
    // A page remembers its last focused child even while focus is elsewhere. It may since have
    // been hidden or disabled, hence the checks.
    QWidget *last = page->focusWidget();
    if (last && last != page && page->isAncestorOf(last) && last->isVisibleTo(page) && last->isEnabled() &&
        last->focusPolicy() != Qt::NoFocus) {
        last->setFocus(reason);
        return;
    }
    if (QWidget *first = firstTabStop(page)) {
        first->setFocus(reason);
        return;
    }
    // Nothing to Tab to yet (still loading, or text only): the page's title.
    Mac *frame = qobject_cast<Mac *>(page);
    if (!frame) frame = page->findChild<Mac *>();
    if (frame) frame->focusTitle(reason);
}

void SectionNav::push(QWidget *screen) {
    if (!screen) return;
    // Asking for the top also builds a pending first screen, so the pushed one cannot land at
    // index 0.
    QWidget *below = top();
    QWidget *focus = QApplication::focusWidget();
    const bool focusHere = focus && isAncestorOf(focus);
    if (below && focus && below->isAncestorOf(focus)) m_openers.insert(screen, focus);
    screen->setParent(this);
    m_pages.append(screen);
    updateBackButtons(screen);
    m_overlay->raise();
    const QRect target = rect();
    if (g_animationMs > 0 && isVisible() && below) {
        // Starts one full width to the right: in a section 400 wide, x runs from 400 to 0.
        screen->setGeometry(target.translated(target.width(), 0));
        screen->show();
        auto *anim = new QPropertyAnimation(screen, "geometry", screen);
        anim->setDuration(g_animationMs);
        anim->setStartValue(screen->geometry());
        anim->setEndValue(target);
        anim->setEasingCurve(QEasingCurve::OutCubic);
        QPointer<QWidget> low = below;
        // The captured screen pointer is only compared, never dereferenced. If another screen has
        // been pushed or this one popped meanwhile, top() differs and the page below is left
        // alone.
        connect(anim, &QPropertyAnimation::finished, this, [this, low, screen] {
            // Hide the page below only if it is still covered by this screen.
            if (low && top() == screen) low->hide();
        });
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        screen->setGeometry(target);
        screen->show();
        if (below) below->hide();
    }
    // The person acted in this section: focus follows into the new screen.
    if (focusHere) focusTop();
    Q_EMIT depthChanged();
}

// The screen leaves both containers before the signal, so listeners already see the shorter stack,
// yet the screen itself is still alive for them. Deletion is deferred because the click that led
// here may come from a button inside that screen.
void SectionNav::removeScreen(QWidget *screen, bool animate) {
    m_pages.removeOne(screen);
    m_openers.remove(screen);
    Q_EMIT screenRemoved(screen);
    if (animate && g_animationMs > 0 && isVisible()) {
        screen->raise();
        m_overlay->raise();
        auto *anim = new QPropertyAnimation(screen, "geometry", screen);
        anim->setDuration(g_animationMs);
        // Starts from the current place, so a pop during the slide-in does not jump first.
        anim->setStartValue(screen->geometry());
        anim->setEndValue(rect().translated(width(), 0));
        anim->setEasingCurve(QEasingCurve::InCubic);
        connect(anim, &QPropertyAnimation::finished, screen, &QObject::deleteLater);
        anim->start(QAbstractAnimation::DeleteWhenStopped);
        // Input goes to the revealed page at once.
        screen->setAttribute(Qt::WA_TransparentForMouseEvents);
    } else {
        screen->hide();
        screen->deleteLater();
    }
}

void SectionNav::pop() {
    if (!canGoBack()) return;
    QWidget *leaving = m_pages.last();
    QWidget *revealed = m_pages.at(m_pages.size() - 2);
    QWidget *focus = QApplication::focusWidget();
    const bool focusLeaves = !focus || leaving->isAncestorOf(focus);
    // Read before removeScreen(), which drops the entry. The QPointer turns null if the opener has
    // been deleted.
    const QPointer<QWidget> opener = m_openers.value(leaving);
    // The leaving screen lets the pointer through before the one below shows:
    // showing then hands the enter to whatever lies under a resting pointer,
    // so its hover look and cursor appear without a mouse move.
    removeScreen(leaving, true);
    revealed->setGeometry(rect());
    revealed->show();
    // Focus goes back to the control that opened the screen.
    if (focusLeaves && isVisible()) {
        if (opener && opener->isVisible() && opener->isEnabled())
            opener->setFocus(Qt::OtherFocusReason);
        else
            focusTop();
    }
    Q_EMIT depthChanged();
}

void SectionNav::popToFirst() {
    if (!canGoBack()) return;
    QWidget *firstPage = m_pages.first();
    QWidget *focus = QApplication::focusWidget();
    const bool focusLeaves = focus && isAncestorOf(focus) && !firstPage->isAncestorOf(focus);
    // The opener that counts is that of the second page. With pages A, B and C, B's opener lies in
    // A, while C's lies in B and goes with it.
    const QPointer<QWidget> opener = m_openers.value(m_pages.at(1));
    // Screens leave from the top down, each with its own screenRemoved, while depthChanged follows
    // once at the end.
    while (m_pages.size() > 1)
        removeScreen(m_pages.last(), false);
    firstPage->setGeometry(rect());
    firstPage->show();
    if (focusLeaves && isVisible()) {
        if (opener && opener->isVisible())
            opener->setFocus(Qt::OtherFocusReason);
        else
            focusTop();
    }
    Q_EMIT depthChanged();
}

// Hidden pages are resized too, so they fit when revealed.
void SectionNav::resizeEvent(QResizeEvent *) {
    for (auto *p : std::as_const(m_pages))
        p->setGeometry(rect());
    m_overlay->setGeometry(rect());
}

bool SectionNav::eventFilter(QObject *o, QEvent *e) {
    if (o == m_overlay) {
        switch (e->type()) {
        case QEvent::ChildAdded:
        case QEvent::ChildRemoved:
        case QEvent::LayoutRequest: {
            if (e->type() == QEvent::ChildAdded) {
                auto *child = static_cast<QChildEvent *>(e)->child();
                // The child's own moves, resizes, shows and hides change the clickable area, so it
                // is watched from the moment it is added.
                if (child->isWidgetType()) child->installEventFilter(this);
            }
            // Clicks pass to the pages except where a child of the layer lies.
            QRegion mask;
            bool any = false;
            for (auto *c : m_overlay->children()) {
                auto *w = qobject_cast<QWidget *>(c);
                // isHidden() is used rather than visibility, so children count even while the
                // section is not shown. A child being removed is skipped in case it is still
                // listed.
                if (!w || w->isHidden() ||
                    (e->type() == QEvent::ChildRemoved && c == static_cast<QChildEvent *>(e)->child()))
                    continue;
                mask += w->geometry();
                any = true;
            }
            // The layer stays shown (so its children show the ordinary way) and
            // lets clicks through while it holds nothing.
            m_overlay->setAttribute(Qt::WA_TransparentForMouseEvents, !any);
            // With one child at (300, 10) sized 80 by 40, only that rectangle takes clicks; a
            // click at (100, 100) reaches the page.
            if (any)
                m_overlay->setMask(mask);
            else
                m_overlay->clearMask();
            m_overlay->raise();
            break;
        }
        default:
            break;
        }
    } else if (o->parent() == m_overlay) {
        switch (e->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ShowToParent:
        case QEvent::HideToParent: {
            // Calls the branch above directly, not through the event queue, so the mask is right
            // as soon as the child has changed.
            QEvent req(QEvent::LayoutRequest);
            eventFilter(m_overlay, &req);
            break;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(o, e);
}

// The button has no parent yet; the caller must put it into the screen. For a screen outside any
// stack the index is unknown, so the check is made again when place() or push() runs
// updateBackButtons().
QWidget *back(QWidget *screen) {
    if (auto *nav = SectionNav::of(screen)) {
        const int i = nav->indexOf(screen);
        if (i == 0) return nullptr;
    }
    return new BackButton(screen);
}

} // namespace kirondo::ui
