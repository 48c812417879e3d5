#pragma once
// Pictures of painted list cells: asks the shared image loader, keeps each
// delivered picture scaled to the cell that shows it (so it is never fetched
// again while shown, whatever the loader's cache drops), and paints the
// placeholder without an address or after a failed load (nothing while loading).
#include <QCache>
#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QString>
#include <functional>

class QPainter;

namespace kirondo::ui {

class ThumbPainter {
public:
    ThumbPainter();
    ~ThumbPainter();
    // Called when a picture arrived (the owner repaints).
    void setRepaint(std::function<void()> fn) { m_repaint = std::move(fn); }
    // has: the item carries an address at all.
    void paint(QPainter &p, const QRectF &box, qreal radius, const QString &url, bool has);

private:
    QObject m_context; // requests die with the painter
    std::function<void()> m_repaint;
    struct Scaled {
        QPixmap pm;
        QSize cell; // device pixels it was scaled for
    };
    struct Pending {
        QSize cell;
        qreal dpr;
    };
    void keep(const QString &url, const QPixmap &source, QSize cell, qreal dpr);

    QSet<QString> m_failed;
    QHash<QString, Pending> m_pending;
    QCache<QString, Scaled> m_scaled; // by address; cost in kilobytes
};

} // namespace kirondo::ui
