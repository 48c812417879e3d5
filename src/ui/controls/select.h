#pragma once
// Drop-down selector. The open list lives in the overlay of the section's page
// stack: anchored 2 below the box, between width and width + 40 wide, at most
// 280 high (scrolling). A click outside the list closes it; Escape too. The
// selector never changes its value itself: onChanged tells the owner, who sets
// the new value.
#include "ui/controls/pressable.h"

#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>

namespace kirondo::ui {

namespace detail {
class SelectLayer;
class SelectRow;

// Letters typed in quick succession pick the first label that starts with
// them ("zdf"); after a pause the next letter starts over.
class TypeAhead {
public:
    // The index of the label the typed text now picks, or -1.
    int type(const QString &text, const QStringList &labels);

private:
    QString m_typed;
    QElapsedTimer m_last;
};
} // namespace detail

// A combo box to assistive technology: its accessible name (set by the owner)
// tells what it selects, its value is the current label.
class Select : public QWidget, public Accessible {
    Q_OBJECT
public:
    using Entries = QList<QPair<QVariant, QString>>;
    Select(QVariant value, Entries entries, std::function<void(QVariant)> onChanged, int width,
           QWidget *parent = nullptr);
    ~Select() override;

    void setValue(const QVariant &value);
    QVariant value() const { return m_value; }
    void setEntries(const Entries &entries);
    const Entries &entries() const { return m_entries; }
    // The label of the first entry with the current value, else the value's text.
    QString currentLabel() const;

    bool isOpen() const { return bool(m_layer); }
    void toggle();
    void open();
    void close();
    // The open list's panel (nullptr while closed) and its rows, for keyboard use and tests.
    QWidget *panel() const;
    QList<detail::SelectRow *> rows() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    QAccessible::Role accessibleRole() const override { return QAccessible::ComboBox; }
    void addAccessibleState(QAccessible::State &s) const override;
    QString accessibleText(QAccessible::Text t) const override;
    bool accessiblePressable() const override { return true; }
    void accessiblePress() override { toggle(); }
    // The value as text: screen readers on Linux read a closed combo box's value from it.
    bool exposesText() const override { return true; }

protected:
    void paintEvent(QPaintEvent *) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    friend class detail::SelectLayer;
    void choose(const QVariant &v);
    void reposition();
    void watchAncestors(bool on);
    QVariant m_value;
    Entries m_entries;
    std::function<void(QVariant)> m_onChanged;
    int m_width;
    QPointer<detail::SelectLayer> m_layer;
    QList<QPointer<QObject>> m_watched;
    detail::TypeAhead m_typeAhead;
};

namespace detail {

// One entry of the open list.
class SelectRow : public Pressable {
    Q_OBJECT
public:
    SelectRow(const QString &label, bool selected, bool dark, std::function<void()> onTap,
              QWidget *parent = nullptr);
    QString label() const { return m_label; }
    bool selected() const { return m_selected; }
    QSize sizeHint() const override;
    static constexpr int kHeight = 28;
    void addAccessibleState(QAccessible::State &s) const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    QString m_label;
    bool m_selected;
    bool m_dark;
};

// Covers the overlay: takes clicks outside the panel and closes the list.
class SelectLayer : public QWidget {
    Q_OBJECT
public:
    SelectLayer(Select *owner, QWidget *host);
    QWidget *panel() const { return m_panel; }
    QList<SelectRow *> rows() const { return m_rows; }
    void placePanel(const QPoint &topLeft);
    // Closes the list as a click outside would.
    void dismiss();

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    QPointer<Select> m_owner;
    QWidget *m_panel;
    QList<SelectRow *> m_rows;
    TypeAhead m_typeAhead;
};

} // namespace detail
} // namespace kirondo::ui
