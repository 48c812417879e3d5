#pragma once
// What the custom-painted widgets tell assistive technology. A widget that
// inherits Accessible describes itself (role, states, value, press action); a
// widget that inherits AccessibleItems paints many items and exposes each as
// its own accessible child. installAccessibleFactory() hands both to Qt.
#include <QAccessible>
#include <QRect>
#include <QString>
#include <functional>

class QWidget;

namespace kirondo::ui {

void installAccessibleFactory();

class Accessible {
public:
    virtual ~Accessible() = default;
    virtual QAccessible::Role accessibleRole() const = 0;
    // States beyond focus, visibility and enabledness (checked, expanded, …).
    virtual void addAccessibleState(QAccessible::State &) const {}
    // A text the widget's name and description do not give (its value); empty: none.
    virtual QString accessibleText(QAccessible::Text) const { return {}; }
    // The press action; without it only SetFocus is offered.
    virtual bool accessiblePressable() const { return false; }
    virtual void accessiblePress() {}
    // A value between limits (the rating stars); hasAccessibleValue() false: none.
    virtual bool hasAccessibleValue() const { return false; }
    virtual double accessibleValue() const { return 0; }
    virtual double accessibleMinimum() const { return 0; }
    virtual double accessibleMaximum() const { return 0; }
    virtual double accessibleStep() const { return 0; }
    virtual void setAccessibleValue(double) {}
    // Child widgets are parts of this one control, not controls of their own.
    virtual bool accessibleLeaf() const { return false; }
    // Read-only text offered through the text interface: its value, else its name.
    virtual bool exposesText() const { return false; }
};

class AccessibleItems {
public:
    virtual ~AccessibleItems() = default;
    virtual QAccessible::Role listRole() const { return QAccessible::List; }
    virtual QAccessible::Role itemRole() const { return QAccessible::ListItem; }
    virtual int itemCount() const = 0;
    // Reads like the item: title, series, channel, date, duration.
    virtual QString itemName(int i) const = 0;
    virtual QString itemDescription(int) const { return {}; }
    // Item i in coordinates of itemSurface().
    virtual QRect itemRect(int i) const = 0;
    // The item whose rectangle holds pos (itemSurface() coordinates), or -1.
    // Asks every item; lists in visual order search faster.
    virtual int itemAt(const QPoint &pos) const;
    virtual const QWidget *itemSurface() const = 0;
    // The current item (-1: none); it is the focused one while the widget has focus.
    virtual int currentItem() const = 0;
    virtual void addItemState(int, QAccessible::State &) const {}
    virtual void activateItem(int i) = 0;
    virtual void focusItem(int i) = 0;
};

// Events for assistive technology (cheap: they are rare and the interfaces cached).
// Item i of w became the focused item (only while w has focus).
void announceItemFocus(QWidget *w, int item);
// States of w changed (checked, expanded, selected…).
void announceState(QWidget *w, QAccessible::State changed);
// The name or value of w changed.
void announceName(QWidget *w);
void announceValue(QWidget *w);
// w appeared with news that must be read without taking focus.
void announceAlert(QWidget *w);
// Sees every event above before Qt passes it on (Qt drops them while no
// assistive technology is attached); tests listen here without a bus.
void setAnnounceObserver(std::function<void(QAccessibleEvent *)> observer);

} // namespace kirondo::ui
