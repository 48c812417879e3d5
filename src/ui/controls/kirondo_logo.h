#pragma once
// The product logo: a ring with a rounded play triangle, one colour, any size,
// drawn from an even-odd outline in a 1792 by 1792 design box.
#include <QColor>
#include <QPainterPath>
#include <QWidget>

namespace kirondo::ui {

class LogoPainter {
public:
    static constexpr qreal kBox = 1792;
    explicit LogoPainter(QColor color)
        : m_color(std::move(color)) {}
    QColor color() const { return m_color; }
    // Scales by width / 1792 (no translation) and fills the outline.
    void paint(QPainter &p, const QSizeF &size) const;
    // The outline in design units, built anew each time.
    static QPainterPath buildPath();
    // A new painter needs a repaint exactly when its colour differs.
    bool shouldRepaint(const LogoPainter &old) const { return old.m_color != m_color; }

private:
    QColor m_color;
};

class KirondoLogo : public QWidget {
    Q_OBJECT
public:
    KirondoLogo(qreal size, QColor color, QWidget *parent = nullptr);
    void setColor(const QColor &color);
    QColor color() const { return m_painter.color(); }
    qreal logoSize() const { return m_size; }
    // How many times a colour change asked for a repaint.
    int repaintRequests() const { return m_repaints; }
    QSize sizeHint() const override { return QSize(qCeil(m_size), qCeil(m_size)); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    qreal m_size;
    LogoPainter m_painter;
    int m_repaints = 0;
};

} // namespace kirondo::ui
