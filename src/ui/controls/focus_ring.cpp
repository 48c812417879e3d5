/*
 * Decides when a focused widget shows its keyboard ring, and paints it. One application-wide event
 * filter remembers whether the last input was a key or a mouse or touch press, and records the
 * outcome in the focused widget's "focusRing" property. Setting that property sends a change
 * event, which a watcher on the widget turns into a repaint of whichever widget draws the ring.
 * Painting asks the live focus and input state, not the property.
 */
#include "ui/controls/focus_ring.h"

#include "ui/theme/theme.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QWidget>

namespace kirondo::ui {

namespace {

class Tracker : public QObject {
public:
    Tracker() {
        qApp->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
            refresh(old);
            refresh(now);
        });
    }
    // The last input came from the keyboard.
    bool keyboard() const { return m_keyboard; }

    void refresh(QWidget *w) {
        if (!w) return;
        const bool want = w->hasFocus() && m_keyboard;
        // An unset property reads as false, so a widget that never showed a ring is not polished
        // again when it loses focus.
        if (w->property("focusRing").toBool() == want) return;
        w->setProperty("focusRing", want);
        // Style sheets read the property only when polished again.
        if (!w->styleSheet().isEmpty()) {
            w->style()->unpolish(w);
            w->style()->polish(w);
        }
        w->update();
    }

protected:
    // Runs before the receiver gets the event, so a click has already cleared the flag by the time
    // it moves focus. The base call returns false, which lets the event go on.
    bool eventFilter(QObject *o, QEvent *e) override {
        switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride: // a shortcut (F6, Alt+Left) never arrives as a key press
            set(true);
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
            set(false);
            break;
        default:
            break;
        }
        return QObject::eventFilter(o, e);
    }

private:
    void set(bool on) {
        if (on == m_keyboard) return;
        m_keyboard = on;
        // focusChanged stays silent when only the kind of input changes, so the widget already
        // holding focus is updated here.
        refresh(QApplication::focusWidget());
    }

    bool m_keyboard = true;
};

Tracker *tracker() {
    static QPointer<Tracker> t;
    if (!t && qApp) t = new Tracker; // owned by nobody; lives as long as the process
    return t;
}

} // namespace

void trackFocusRing() { tracker(); }

bool keyboardInput() {
    auto *t = tracker();
    // Without an application object there is no tracker; the answer then matches the tracker's
    // initial state.
    return !t || t->keyboard();
}

bool showsFocusRing(const QWidget *w) { return w && w->hasFocus() && keyboardInput(); }

void paintFocusRing(QPainter &p, const QRectF &r, qreal radius) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(accent(), 2));
    p.drawRoundedRect(r, radius, radius);
    p.restore();
}

namespace {
class RingWatcher : public QObject {
public:
    RingWatcher(QWidget *focusable, QWidget *painter)
        : QObject(focusable)
        , m_painter(painter) {}

protected:
    bool eventFilter(QObject *, QEvent *e) override {
        switch (e->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::DynamicPropertyChange: // "focusRing"
        case QEvent::Hide:
        case QEvent::Show:
            if (m_painter) m_painter->update();
            break;
        default:
            break;
        }
        return false;
    }

private:
    // Guarded because the painter may be deleted before the watched widget, which owns the
    // watcher.
    QPointer<QWidget> m_painter;
};
} // namespace

namespace {
class RingOverlay : public QWidget {
public:
    explicit RingOverlay(QWidget *owner)
        : QWidget(owner)
        , m_owner(owner) {
        // The overlay covers the whole owner, so clicks must pass through to the content below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        owner->installEventFilter(this);
        setGeometry(owner->rect());
        raise();
    }

protected:
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::Resize) {
            setGeometry(m_owner->rect());
            raise();
        }
        return false;
    }
    void paintEvent(QPaintEvent *) override {
        if (!showsFocusRing(m_owner)) return;
        QPainter p(this);
        // The pen is 2 wide and centred on the outline, so insetting by 1 keeps it unclipped: in a
        // 100 by 40 overlay the outline is 98 by 38 and its stroke reaches the edges exactly.
        paintFocusRing(p, QRectF(rect()).adjusted(1, 1, -1, -1), 6);
    }

private:
    QWidget *m_owner;
};
} // namespace

void ringOver(QWidget *w) { repaintOnRing(w, new RingOverlay(w)); }

void repaintOnRing(QWidget *focusable, QWidget *painter) {
    trackFocusRing();
    focusable->installEventFilter(new RingWatcher(focusable, painter));
}

} // namespace kirondo::ui
