#pragma once
// The page frame of every screen: a title bar 50 high (leading control, title
// cut with an ellipsis, actions), a divider line and the body.
#include <QList>
#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace kirondo::ui {

class ElidedLabel;

class Mac : public QWidget {
    Q_OBJECT
public:
    explicit Mac(QWidget *parent = nullptr);
    void setTitle(const QString &title);
    QString title() const;
    // A small line under the title (a result count); empty hides it.
    void setSubtitle(const QString &subtitle);
    QString subtitle() const;
    // Left of the title (the back button); nullptr removes it. The previous
    // leading control is deleted unless it is passed again.
    void setLeading(QWidget *leading);
    QWidget *leading() const { return m_leading; }
    // Right of the title, in order. Previous actions not passed again are deleted.
    void setActions(const QList<QWidget *> &actions);
    QList<QWidget *> actions() const;
    // Replaces the body; the previous one is deleted (unless it is the same).
    void setBody(QWidget *body);
    QWidget *body() const { return m_body; }
    ElidedLabel *titleLabel() const { return m_title; }
    // Gives the title keyboard focus (it is no Tab stop): for a page without
    // any control, so focus still lands on the page and is seen there.
    void focusTitle(Qt::FocusReason reason);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void restyle();
    void orderTabs();
    QHBoxLayout *m_bar;
    QVBoxLayout *m_layout;
    ElidedLabel *m_title;
    QLabel *m_subtitle;
    QWidget *m_line;
    QPointer<QWidget> m_leading;
    QList<QPointer<QWidget>> m_actions;
    QPointer<QWidget> m_body;
};

} // namespace kirondo::ui
