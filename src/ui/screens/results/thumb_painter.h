#pragma once
// Pictures of painted list cells: asks the shared image loader, keeps the
// pictures scaled to their cell size, and paints the placeholder without an
// address or after a failed load (nothing while loading).
#include <QCache>
#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QSet>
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
    QSet<QString> m_failed;
    QSet<QString> m_pending;
    QCache<QString, QPixmap> m_scaled; // cost in kilobytes
};

} // namespace kirondo::ui
