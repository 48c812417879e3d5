#pragma once
// A small accent-tinted box with an icon and a label; a button with onTap,
// plain text without.
#include "ui/controls/pressable.h"

#include <QWidget>
#include <functional>

namespace kirondo::ui {

class Chip : public Pressable {
    Q_OBJECT
public:
    Chip(const QString &label, const QString &icon, std::function<void()> onTap = {},
         QWidget *parent = nullptr);
    QString label() const { return m_label; }
    void setLabel(const QString &label);
    bool clickable() const { return pressable(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_label;
    QString m_icon;
};

// A fact: icon (13) and text (12.5), both secondary grey, as wide as its content.
class Meta : public QWidget, public Accessible {
    Q_OBJECT
public:
    Meta(const QString &icon, const QString &text, QWidget *parent = nullptr);
    QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }
    QString text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_icon;
    QString m_text;
};

} // namespace kirondo::ui
