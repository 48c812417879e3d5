#pragma once
// A picture from the network filling its box (cropped), with a placeholder
// (accent tint and a play symbol) when there is no address or loading failed.
#include "ui/controls/accessible.h"

#include <QPixmap>
#include <QWidget>

namespace kirondo::ui {

class Thumb : public QWidget, public Accessible {
    Q_OBJECT
public:
    QAccessible::Role accessibleRole() const override { return QAccessible::Graphic; }
    enum class State { placeholder, loading, picture };
    explicit Thumb(const QString &url = {}, int radius = 0, QWidget *parent = nullptr);
    void setUrl(const QString &url);
    QString url() const { return m_url; }
    State state() const { return m_state; }
    int radius() const { return m_radius; }
    // The picture as kept: once painted, scaled down to just cover the box.
    QPixmap shownPicture() const { return m_pixmap; }

Q_SIGNALS:
    void stateChanged();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QSize boxPixels() const;
    QString m_url;
    int m_radius;
    State m_state = State::placeholder;
    QPixmap m_pixmap;
    int m_generation = 0;
};

// Paints the placeholder into rect (also used by lists that paint their cells).
void paintThumbPlaceholder(class QPainter &p, const QRectF &rect, qreal radius);
// The picture scaled down (never up) to just cover a box of px device pixels.
QPixmap scaledToCover(const QPixmap &pm, QSize px);
// Paints a picture cropped to fill rect with rounded corners.
void paintThumbPicture(QPainter &p, const QRectF &rect, const QPixmap &pm, qreal radius);

} // namespace kirondo::ui
