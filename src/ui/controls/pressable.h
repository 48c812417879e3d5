#pragma once
// The base of the small custom controls (sidebar rows, theme buttons, chips,
// list and menu rows): hover, press, activation by Return, Enter and Space,
// the focus ring and what assistive technology reads (a role and the press
// action). A press is a left-button press and release both inside the widget;
// the press is taken, so it never reaches what lies behind.
#include "ui/controls/accessible.h"

#include <QWidget>
#include <functional>

namespace kirondo::ui {

class Pressable : public QWidget, public Accessible {
    Q_OBJECT
public:
    explicit Pressable(QAccessible::Role role, std::function<void()> onPress = {}, QWidget *parent = nullptr);

    // The action; without one the widget is no control (no hand cursor, no focus).
    void setOnPress(std::function<void()> onPress);
    bool pressable() const { return bool(m_onPress); }
    bool hovered() const { return m_hover; }
    // Focus came by keyboard and the widget should paint its ring.
    bool focusRingShown() const;
    // Runs the action as a click would. The action may delete this widget.
    void press();

    QAccessible::Role accessibleRole() const override { return m_role; }
    bool accessiblePressable() const override { return pressable(); }
    void accessiblePress() override { press(); }

protected:
    void setAccessibleRole(QAccessible::Role role) { m_role = role; }
    // Called when the pointer enters or leaves; repaints by default.
    virtual void hoverChanged() { update(); }

    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

private:
    QAccessible::Role m_role;
    std::function<void()> m_onPress;
    bool m_hover = false;
    bool m_down = false;
};

} // namespace kirondo::ui
