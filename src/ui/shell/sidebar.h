#pragma once
// The shell's sidebar and its parts. Internal to the shell; tests reach in.
#include "ui/controls/pressable.h"
#include "ui/theme/theme.h"
#include <QColor>
#include <QList>
#include <QWidget>
#include <functional>

class QLineEdit;
class QVariantAnimation;

namespace kirondo::ui::detail {

// One row of the section list: icon (15), gap 9, label (13), optional badge.
// The rows form one group: only the selected row is a Tab stop, the arrow
// keys move between rows, Return or Space selects.
class NavItem : public Pressable {
    Q_OBJECT
public:
    NavItem(const QString &icon, const QString &label, std::function<void()> onClick,
            QWidget *parent = nullptr);
    void setSelected(bool selected);
    bool selected() const { return m_selected; }
    // Badge text; empty hides the badge.
    void setBadge(const QString &badge);
    QString badge() const { return m_badge; }
    QString label() const { return m_label; }
    QString iconName() const { return m_icon; }
    QSize sizeHint() const override { return {200, kHeight}; }
    static constexpr int kHeight = 30;
    void addAccessibleState(QAccessible::State &s) const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    QString m_icon, m_label, m_badge;
    bool m_selected = false;
};

// The section rows as one list for assistive technology.
class NavGroup : public QWidget, public Accessible {
    Q_OBJECT
public:
    explicit NavGroup(QWidget *parent = nullptr);
    QAccessible::Role accessibleRole() const override { return QAccessible::List; }
};

// One appearance button: 52 by 30, radius 7, icon only, label as tooltip;
// checkable, the chosen appearance checked.
class ThemeBtn : public Pressable {
    Q_OBJECT
public:
    ThemeBtn(const QString &icon, const QString &label, AppTheme value, QWidget *parent = nullptr);
    AppTheme value() const { return m_value; }
    bool selected() const { return kAppTheme().value() == m_value; }
    QColor fill() const { return m_fill; }
    QColor border() const { return m_border; }
    // Target look for the current state (the animation runs towards it).
    QColor targetFill() const;
    QColor targetBorder() const;
    void refresh(bool animate = true);
    static void setAnimationMs(int ms);
    void addAccessibleState(QAccessible::State &s) const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void hoverChanged() override { refresh(); }

private:
    void choose();
    QString m_icon;
    AppTheme m_value;
    bool m_wasSelected = false;
    QColor m_fill, m_border;
    QVariantAnimation *m_anim;
};

// The three appearance buttons below a thin line.
class SidebarBottom : public QWidget {
    Q_OBJECT
public:
    explicit SidebarBottom(QWidget *parent = nullptr);
    QList<ThemeBtn *> buttons() const { return m_buttons; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QList<ThemeBtn *> m_buttons;
};

// Search field, section list, appearance buttons on the sidebar colour.
class Sidebar : public QWidget {
    Q_OBJECT
public:
    Sidebar(std::function<void(int)> onSelect, std::function<void(QString)> onSubmit,
            QWidget *parent = nullptr);
    void setSelected(int section);
    QLineEdit *searchField() const { return m_search; }
    QList<NavItem *> items() const { return m_items; }
    NavGroup *group() const { return m_group; }
    SidebarBottom *bottom() const { return m_bottom; }
    // Badge of the Downloads row from the download manager's count.
    void refreshBadge();
    static constexpr int kWidth = 232;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void restyle();
    QLineEdit *m_search;
    QList<NavItem *> m_items;
    NavGroup *m_group;
    SidebarBottom *m_bottom;
};

} // namespace kirondo::ui::detail
