#pragma once
// A small accent-tinted box with an icon and a label; clickable with onTap.
#include <QWidget>
#include <functional>

namespace kirondo::ui {

class Chip : public QWidget {
    Q_OBJECT
public:
    Chip(const QString &label, const QString &icon, std::function<void()> onTap = {},
         QWidget *parent = nullptr);
    QString label() const { return m_label; }
    bool clickable() const { return bool(m_onTap); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    QString m_label;
    QString m_icon;
    std::function<void()> m_onTap;
};

// A fact: icon (13) and text (12.5), both secondary grey, as wide as its content.
class Meta : public QWidget {
    Q_OBJECT
public:
    Meta(const QString &icon, const QString &text, QWidget *parent = nullptr);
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
