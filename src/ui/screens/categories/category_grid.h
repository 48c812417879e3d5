#pragma once
// The painted grid of category tiles: blue gradients, 20 of space around,
// tiles up to 240 wide with gaps of 14, as high as width / 2.6. Under the
// pointer a deeper gradient and a shadow, changing over 120 ms.
#include "ui/lists/painted_list.h"

#include <QElapsedTimer>
#include <QHash>
#include <QStringList>
#include <QTimer>
#include <functional>

namespace kirondo::ui {

class CategoryGrid : public PaintedList {
    Q_OBJECT
public:
    CategoryGrid(std::function<void(int)> onTap, QWidget *parent = nullptr);

    void setNames(const QStringList &names);
    const QStringList &names() const { return m_names; }
    QRect tileRect(int i) const; // viewport coordinates
    int tileAt(const QPoint &pos) const;
    // Hover look of tile i, 0 (rest) to 1 (hovered).
    qreal hoverLevel(int i) const { return m_levels.value(i, 0.0); }
    void setHoverMs(int ms) { m_hoverMs = ms; }

    QAccessible::Role itemRole() const override { return QAccessible::Button; }
    int itemCount() const override { return int(m_names.size()); }
    int columnCount() const override;
    QString itemName(int i) const override { return m_names.value(i).simplified(); }
    QRect itemRect(int i) const override { return tileRect(i); }
    void activateItem(int i) override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void scrollContentsBy(int, int) override;
    int itemUnderPointer(const QPoint &pos) const override { return tileAt(pos); }
    void hoverChanged(int old, int now) override;

private:
    void relayout();
    void tick();
    void paintTile(QPainter &p, const QRectF &r, const QString &name, qreal level);

    std::function<void(int)> m_onTap;
    QStringList m_names;
    int m_hoverMs = 120;
    QHash<int, qreal> m_levels;
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
};

} // namespace kirondo::ui
