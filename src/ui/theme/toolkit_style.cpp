/*
 * Puts off the costly look-up of a line edit's clear icon until something needs it.
 * ToolkitStyle::standardIcon() hands out an icon whose engine holds only a function; the first
 * paint or query runs it, which asks the base style and sets g_clearIconLookedUp. Until that flag
 * is set, an event filter on the clear button swallows paints while the field is empty, since such
 * a paint would trigger the look-up.
 */
#include "ui/theme/toolkit_style.h"

#include <QAction>
#include <QEvent>
#include <QGuiApplication>
#include <QIconEngine>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStyleOption>
#include <QWidget>
#include <optional>

namespace kirondo::ui {
namespace {

class DeferredIconEngine : public QIconEngine {
public:
    explicit DeferredIconEngine(std::function<QIcon()> make)
        : m_make(std::move(make)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    // Even a name or null check runs make(), because only the real icon knows the answer.
    QString iconName() override { return icon().name(); }
    bool isNull() override { return icon().isNull(); }
    QString key() const override { return QStringLiteral("kirondo-deferred"); }
    // A copy taken before the first use calls make() again on its own; one taken later shares the
    // icon already made.
    QIconEngine *clone() const override {
        auto *copy = new DeferredIconEngine(m_make);
        copy->m_icon = m_icon;
        return copy;
    }

private:
    const QIcon &icon() {
        // An empty icon from make() is kept as well: the optional then holds a value, so there is
        // no second try.
        if (!m_icon) m_icon = m_make();
        return *m_icon;
    }

    std::function<QIcon()> m_make;
    std::optional<QIcon> m_icon;
};

bool g_clearIconLookedUp = false;

class EmptyClearButtonPaints : public QObject {
public:
    EmptyClearButtonPaints(QLineEdit *edit, QObject *parent)
        : QObject(parent)
        , m_edit(edit) {}
    // Returning true keeps the paint from reaching the button. m_edit turns null when the edit is
    // destroyed, and events then pass.
    bool eventFilter(QObject *, QEvent *e) override {
        // Before the first look-up the button was never drawn with text to
        // clear, so it has not faded in.
        return e->type() == QEvent::Paint && !g_clearIconLookedUp && m_edit && m_edit->text().isEmpty();
    }

private:
    QPointer<QLineEdit> m_edit;
};

} // namespace

bool clearIconLookedUp() { return g_clearIconLookedUp; }

void skipEmptyClearButtonPaints(QLineEdit *edit) {
    // Qt's internal name for the action that setClearButtonEnabled(true) creates; before that call
    // there is nothing to filter.
    auto *action = edit->findChild<QAction *>(QStringLiteral("_q_qlineeditclearaction"));
    if (!action) return;
    for (QObject *o : action->associatedObjects()) {
        auto *button = qobject_cast<QWidget *>(o);
        // The edit is itself associated with the action and must be left out, or an empty field
        // would not be painted. The button owns the filter, which goes away with it.
        if (button && button != edit) button->installEventFilter(new EmptyClearButtonPaints(edit, button));
    }
}

QIcon deferredIcon(std::function<QIcon()> make) { return QIcon(new DeferredIconEngine(std::move(make))); }

ToolkitStyle::ToolkitStyle(QStyle *base)
    : QProxyStyle(base) {}

QIcon ToolkitStyle::standardIcon(StandardPixmap icon, const QStyleOption *option,
                                 const QWidget *widget) const {
    if (icon != SP_LineEditClearButton) return QProxyStyle::standardIcon(icon, option, widget);
    // The option and the widget are gone by the time the icon is drawn; what
    // the base style reads from them (the direction) is taken now.
    const Qt::LayoutDirection direction = option   ? option->direction
                                          : widget ? widget->layoutDirection()
                                                   : QGuiApplication::layoutDirection();
    // The icon can outlive this style, so the base is held by a QPointer; once it is gone the
    // result is an empty icon and the flag stays as it was.
    return deferredIcon([base = QPointer<QStyle>(baseStyle()), icon, direction] {
        if (!base) return QIcon();
        QStyleOption o;
        o.direction = direction;
        QIcon real = base->standardIcon(icon, &o, nullptr);
        g_clearIconLookedUp = true;
        return real;
    });
}

} // namespace kirondo::ui
