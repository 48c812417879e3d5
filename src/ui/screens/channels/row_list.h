#pragma once
// The clickable rows of the channel and series lists: icon, bold name and a
// chevron, dividers between neighbours, a tint under the pointer. Painted, so
// a channel with thousands of series costs only the rows in view.
#include "ui/lists/painted_list.h"

#include <QStringList>
#include <functional>

namespace kirondo::ui {

class RowList : public PaintedList {
    Q_OBJECT
public:
    RowList(const QString &icon, std::function<void(int)> onTap, QWidget *parent = nullptr);

    // Replaces the rows (names are service text, painted as plain text).
    void setRows(const QStringList &names);
    const QStringList &rows() const { return m_names; }
    // Row i in viewport coordinates at the current scroll position.
    QRect rowRect(int i) const;
    int rowAt(const QPoint &viewportPos) const;
    int paintedRows() const { return m_painted; }

    int itemCount() const override { return int(m_names.size()); }
    QString itemName(int i) const override { return m_names.value(i).simplified(); }
    QRect itemRect(int i) const override { return rowRect(i); }
    void activateItem(int i) override;

    static constexpr int kRowHeight = 42; // 12 + 18 + 12
    static constexpr int kPad = 10;       // above the first and below the last row

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void scrollContentsBy(int, int) override;
    int itemUnderPointer(const QPoint &pos) const override { return rowAt(pos); }

private:
    void relayout();

    QString m_icon;
    std::function<void(int)> m_onTap;
    QStringList m_names;
    int m_painted = 0;
};

} // namespace kirondo::ui
