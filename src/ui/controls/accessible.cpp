/*
 * Makes custom-painted widgets readable and operable through Qt's accessibility interfaces. Once
 * installAccessibleFactory has run, Qt asks factory for a widget's interface: an AccessibleItems
 * widget gets an ItemsInterface, an Accessible one a ControlInterface. ItemsInterface creates an
 * ItemInterface for an item when it is first asked for. The interfaces keep no copy of texts,
 * states or positions but ask the widget each time, so a change needs no update here. The announce
 * functions go the other way: they build an event and pass it through send to the observer and to
 * Qt.
 */
#include "ui/controls/accessible.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace kirondo::ui {

namespace {

// A custom control: its role, states, value and press action come from the widget.
class ControlInterface : public QAccessibleWidget,
                         public QAccessibleValueInterface,
                         public QAccessibleTextInterface {
public:
    explicit ControlInterface(QWidget *w)
        : QAccessibleWidget(w) {}

    // A cross-cast from the widget to its Accessible side. It gives null when the widget is gone,
    // so the methods here check the result and fall back to the base class or an empty value.
    Accessible *a() const { return dynamic_cast<Accessible *>(widget()); }

    QAccessible::Role role() const override {
        auto *d = a();
        return d ? d->accessibleRole() : QAccessibleWidget::role();
    }
    // The base class fills in the general states first, so the widget can add to them or change
    // them.
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (auto *d = a()) d->addAccessibleState(s);
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (auto *d = a()) {
            const QString own = d->accessibleText(t);
            if (!own.isEmpty()) return own;
        }
        return QAccessibleWidget::text(t);
    }
    // A leaf hides its inner widgets and appears as one element. childCount, child and childAt
    // test the same condition, so that they agree about the children.
    int childCount() const override {
        auto *d = a();
        return d && d->accessibleLeaf() ? 0 : QAccessibleWidget::childCount();
    }
    QAccessibleInterface *child(int index) const override {
        auto *d = a();
        return d && d->accessibleLeaf() ? nullptr : QAccessibleWidget::child(index);
    }
    QAccessibleInterface *childAt(int x, int y) const override {
        auto *d = a();
        return d && d->accessibleLeaf() ? nullptr : QAccessibleWidget::childAt(x, y);
    }
    // The class always inherits the text and value interfaces, but offers them only when the
    // widget says it has such content. The casts are needed: the result is a void pointer, which
    // has to point at the matching base part of the object.
    void *interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface) {
            auto *d = a();
            return d && d->exposesText() ? static_cast<QAccessibleTextInterface *>(this) : nullptr;
        }
        if (t == QAccessible::ValueInterface) {
            auto *d = a();
            return d && d->hasAccessibleValue() ? static_cast<QAccessibleValueInterface *>(this) : nullptr;
        }
        return QAccessibleWidget::interface_cast(t);
    }
    QStringList actionNames() const override {
        QStringList names;
        auto *d = a();
        if (d && d->accessiblePressable() && widget()->isEnabled()) names << pressAction();
        return names + QAccessibleWidget::actionNames();
    }
    // Tests the same condition as actionNames again, because the control may have been disabled
    // since the names were read. Names not handled here go to the base class.
    void doAction(const QString &name) override {
        auto *d = a();
        if (name == pressAction() && d && d->accessiblePressable() && widget()->isEnabled()) {
            d->accessiblePress();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    QVariant currentValue() const override { return a() ? a()->accessibleValue() : QVariant(); }
    void setCurrentValue(const QVariant &v) override {
        if (auto *d = a()) d->setAccessibleValue(v.toDouble());
    }
    QVariant maximumValue() const override { return a() ? a()->accessibleMaximum() : QVariant(); }
    QVariant minimumValue() const override { return a() ? a()->accessibleMinimum() : QVariant(); }
    QVariant minimumStepSize() const override { return a() ? a()->accessibleStep() : QVariant(); }

    // Read-only text: no selection, the caret at the start.
    QString content() const {
        // The value is the text to read; a control without one offers its name instead.
        const QString value = text(QAccessible::Value);
        return value.isEmpty() ? text(QAccessible::Name) : value;
    }
    void selection(int, int *start, int *end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    // end is exclusive: for the content "Sender", 2 to 5 takes three characters and gives "nde".
    QString text(int start, int end) const override { return content().mid(start, end - start); }
    int characterCount() const override { return int(content().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *start, int *end) const override {
        *start = *end = offset;
        return {};
    }
};

class ItemInterface;

// A widget that paints many items; each item is a child.
class ItemsInterface : public QAccessibleWidget {
public:
    explicit ItemsInterface(QWidget *w)
        : QAccessibleWidget(w) {}
    // The items' interfaces have no QObject whose end would make Qt drop them, so they are deleted
    // here by the ids they were registered under.
    ~ItemsInterface() override {
        for (auto id : std::as_const(m_children))
            QAccessible::deleteAccessibleInterface(id);
    }

    AccessibleItems *items() const { return dynamic_cast<AccessibleItems *>(widget()); }

    QAccessible::Role role() const override {
        auto *d = items();
        return d ? d->listRole() : QAccessibleWidget::role();
    }
    int childCount() const override {
        auto *d = items();
        return d ? d->itemCount() : 0;
    }
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    // x and y are screen coordinates; the items' rectangles are relative to the surface they are
    // painted on. A point outside the surface hits nothing, even where a scrolled-out item's
    // rectangle would contain it.
    QAccessibleInterface *childAt(int x, int y) const override {
        auto *d = items();
        if (!d) return nullptr;
        const QWidget *surface = d->itemSurface();
        const QPoint local = surface->mapFromGlobal(QPoint(x, y));
        if (!surface->rect().contains(local)) return nullptr;
        const int i = d->itemAt(local);
        return i >= 0 ? child(i) : nullptr;
    }
    // Keyboard focus stays on the widget as a whole; its current item is reported as the focused
    // child.
    QAccessibleInterface *focusChild() const override {
        auto *d = items();
        if (!d || !widget()->hasFocus() || d->currentItem() < 0) return nullptr;
        return child(d->currentItem());
    }

private:
    // Ids of the items asked for so far, by index; an entry stands for a position, not for a
    // certain content. Mutable because the const child() fills it.
    mutable QHash<int, QAccessible::Id> m_children;
};

// One item, known only by its widget and its index. The QPointer turns null when the widget is
// destroyed, so an interface still held elsewhere becomes invalid instead of reaching into a dead
// widget.
class ItemInterface : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    ItemInterface(QWidget *w, int index)
        : m_widget(w)
        , m_index(index) {}

    AccessibleItems *items() const { return dynamic_cast<AccessibleItems *>(m_widget.data()); }
    QWidget *owner() const { return m_widget; }
    int index() const { return m_index; }

    // Checked against the present count: when a list shrinks from 10 items to 6, the interfaces
    // for 6 to 9 turn invalid. Methods that use the widget's item data test this first, which also
    // covers a null items().
    bool isValid() const override {
        auto *d = items();
        return d && m_index < d->itemCount();
    }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_widget ? m_widget->window()->windowHandle() : nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_widget); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        auto *d = items();
        if (!isValid()) return {};
        if (t == QAccessible::Name) return d->itemName(m_index);
        if (t == QAccessible::Description) return d->itemDescription(m_index);
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}
    // Only the corner is mapped from the surface to the screen; the size is kept.
    QRect rect() const override {
        auto *d = items();
        if (!isValid()) return {};
        const QRect r = d->itemRect(m_index);
        return QRect(d->itemSurface()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override {
        auto *d = items();
        return d ? d->itemRole() : QAccessible::NoRole;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        auto *d = items();
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.focusable = true;
        s.selectable = true;
        const bool current = d->currentItem() == m_index;
        s.selected = current;
        s.focused = current && m_widget->hasFocus();
        s.active = current;
        const QWidget *surface = d->itemSurface();
        // One visible pixel is enough to count as on screen. On a surface 300 high, an item from
        // 280 to 320 is still visible, one starting at 320 is not.
        if (!surface->isVisible() || !surface->rect().intersects(d->itemRect(m_index))) {
            s.offscreen = true;
            s.invisible = true;
        }
        // Comes last, so the widget can override the states worked out above.
        d->addItemState(m_index, s);
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType t) override {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
    // Pressing activates the item, setting the focus only moves to it. An item that has dropped
    // out of the list since does nothing.
    void doAction(const QString &name) override {
        auto *d = items();
        if (!isValid()) return;
        if (name == pressAction())
            d->activateItem(m_index);
        else if (name == setFocusAction())
            d->focusItem(m_index);
    }
    QStringList keyBindingsForAction(const QString &name) const override {
        if (name == pressAction()) return {QStringLiteral("Return")};
        return {};
    }

private:
    QPointer<QWidget> m_widget;
    int m_index;
};

// Hands out the same interface for an index as long as Qt still knows its id; otherwise it
// registers a new one and replaces the entry. Negative indexes and those past the end give null.
QAccessibleInterface *ItemsInterface::child(int index) const {
    auto *d = items();
    if (!d || index < 0 || index >= d->itemCount()) return nullptr;
    if (auto it = m_children.constFind(index); it != m_children.cend()) {
        if (auto *iface = QAccessible::accessibleInterface(*it)) return iface;
    }
    auto *iface = new ItemInterface(widget(), index);
    m_children.insert(index, QAccessible::registerAccessibleInterface(iface));
    return iface;
}

// The index is stored in the item, so no search is needed. Interfaces of another kind, of another
// widget or past the end give -1.
int ItemsInterface::indexOfChild(const QAccessibleInterface *child) const {
    auto *item = dynamic_cast<const ItemInterface *>(child);
    if (!item || item->owner() != widget() || !item->isValid()) return -1;
    return item->index();
}

// AccessibleItems is tested first, so a widget that is both is treated as a list. Null leaves the
// object to Qt's other factories.
QAccessibleInterface *factory(const QString &, QObject *o) {
    if (!o || !o->isWidgetType()) return nullptr;
    auto *w = static_cast<QWidget *>(o);
    if (dynamic_cast<AccessibleItems *>(w)) return new ItemsInterface(w);
    if (dynamic_cast<Accessible *>(w)) return new ControlInterface(w);
    return nullptr;
}

} // namespace

namespace {
std::function<void(QAccessibleEvent *)> g_observer;

// The observer sees the event before Qt does, and independently of what Qt then does with it. The
// event lives on the caller's stack, so the observer must not keep the pointer.
void send(QAccessibleEvent &ev) {
    if (g_observer) g_observer(&ev);
    QAccessible::updateAccessibility(&ev);
}
} // namespace

// Replaces the previous observer; an empty function turns observing off.
void setAnnounceObserver(std::function<void(QAccessibleEvent *)> observer) {
    g_observer = std::move(observer);
}

void installAccessibleFactory() {
    static bool done = false;
    if (done) return;
    done = true;
    QAccessible::installFactory(factory);
}

// pos is in the surface's coordinates, like itemRect. The search runs in index order, so the
// lowest index wins where rectangles overlap.
int AccessibleItems::itemAt(const QPoint &pos) const {
    for (int i = 0, n = itemCount(); i < n; ++i)
        if (itemRect(i).contains(pos)) return i;
    return -1;
}

// Silent without keyboard focus, so that a change in a list in the background does not draw a
// screen reader away. item is the same index that child() takes.
void announceItemFocus(QWidget *w, int item) {
    if (!w || !w->hasFocus() || item < 0) return;
    QAccessibleEvent ev(w, QAccessible::Focus);
    ev.setChild(item);
    send(ev);
}

// changed marks which states have changed, not their new values; those are read through state().
void announceState(QWidget *w, QAccessible::State changed) {
    if (!w) return;
    QAccessibleStateChangeEvent ev(w, changed);
    send(ev);
}

void announceName(QWidget *w) {
    if (!w) return;
    QAccessibleEvent ev(w, QAccessible::NameChanged);
    send(ev);
}

// Takes the value through the interface, so the event carries what a client would read there.
// Without a value interface the event still goes out, with an empty value.
void announceValue(QWidget *w) {
    if (!w) return;
    auto *iface = QAccessible::queryAccessibleInterface(w);
    auto *value = iface ? iface->valueInterface() : nullptr;
    QAccessibleValueChangeEvent ev(w, value ? value->currentValue() : QVariant());
    send(ev);
}

void announceAlert(QWidget *w) {
    if (!w) return;
    QAccessibleEvent ev(w, QAccessible::Alert);
    send(ev);
}

} // namespace kirondo::ui
