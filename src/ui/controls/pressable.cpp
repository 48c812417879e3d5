/*
 * Turns mouse, key and assistive activation into one call, press(), which runs the stored action.
 * Whether an action is set decides the cursor, the focus policy and whether presses are taken or
 * passed on to QWidget. A click needs m_down set by the press and a release still inside the
 * widget. Hover and focus changes ask for a repaint, hover through an overridable hook.
 */
#include "ui/controls/pressable.h"

#include "ui/controls/focus_ring.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

namespace kirondo::ui {

Pressable::Pressable(QAccessible::Role role, std::function<void()> onPress, QWidget *parent)
    : QWidget(parent)
    , m_role(role) {
    installAccessibleFactory();
    trackFocusRing();
    setAttribute(Qt::WA_Hover);
    setOnPress(std::move(onPress));
}

void Pressable::setOnPress(std::function<void()> onPress) {
    m_onPress = std::move(onPress);
    if (m_onPress) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    } else {
        unsetCursor();
        setFocusPolicy(Qt::NoFocus);
    }
}

bool Pressable::focusRingShown() const { return showsFocusRing(this); }

void Pressable::press() {
    // Qt holds back input from a disabled widget, but direct calls need this test.
    if (!m_onPress || !isEnabled()) return;
    auto fn = m_onPress; // the action may delete this widget
    fn();
}

void Pressable::enterEvent(QEnterEvent *) {
    m_hover = true;
    hoverChanged();
}

void Pressable::leaveEvent(QEvent *) {
    m_hover = false;
    hoverChanged();
}

void Pressable::mousePressEvent(QMouseEvent *e) {
    if (e->button() == Qt::LeftButton && m_onPress) {
        m_down = true;
        e->accept();
        return;
    }
    QWidget::mousePressEvent(e);
}

void Pressable::mouseReleaseEvent(QMouseEvent *e) {
    const bool down = std::exchange(m_down, false);
    if (e->button() == Qt::LeftButton && m_onPress) {
        // Accepted before press(), after which nothing of this widget may be touched.
        e->accept();
        if (down && rect().contains(e->position().toPoint())) press();
        return;
    }
    QWidget::mouseReleaseEvent(e);
}

void Pressable::keyPressEvent(QKeyEvent *e) {
    const int k = e->key();
    // Shift and the keypad flag are let through, so the keypad's Enter works.
    if (m_onPress && (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Space) &&
        !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        e->accept();
        press();
        return;
    }
    QWidget::keyPressEvent(e);
}

void Pressable::focusInEvent(QFocusEvent *e) {
    QWidget::focusInEvent(e);
    update();
}

void Pressable::focusOutEvent(QFocusEvent *e) {
    QWidget::focusOutEvent(e);
    update();
}

} // namespace kirondo::ui
