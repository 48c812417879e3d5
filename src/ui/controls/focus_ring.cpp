#include "ui/controls/focus_ring.h"

#include <QApplication>
#include <QEvent>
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
    bool keyboard = true;

    void refresh(QWidget *w) {
        if (!w) return;
        const bool want = w->hasFocus() && keyboard;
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
    bool eventFilter(QObject *o, QEvent *e) override {
        switch (e->type()) {
        case QEvent::KeyPress:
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
        if (on == keyboard) return;
        keyboard = on;
        refresh(QApplication::focusWidget());
    }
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
    return !t || t->keyboard;
}

bool showsFocusRing(const QWidget *w) { return w && w->hasFocus() && keyboardInput(); }

} // namespace kirondo::ui
