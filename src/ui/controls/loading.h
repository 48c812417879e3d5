#pragma once
// The animated activity indicator and the loading panel around it.
#include <QWidget>

class QTimer;
class QPainter;

namespace kirondo::ui {

// Paints the indicator's twelve spokes around centre; step (0-11) is the
// darkest spoke. Shared by the widget and lists that paint their own cells.
void paintSpinner(QPainter &p, const QPointF &centre, qreal radius, int step, const QColor &base);
QColor spinnerColor(bool dark);

// Twelve spokes turning, radius given in logical pixels; colours follow the
// brightness unless a colour is set.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int radius = 10, QWidget *parent = nullptr);
    int radius() const { return m_radius; }
    void setColor(const QColor &c);
    QSize sizeHint() const override { return {2 * m_radius, 2 * m_radius}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    int m_radius;
    int m_step = 0;
    QColor m_color;
    QTimer *m_timer;
};

// The indicator (radius 10) centred in the available space.
class Loading : public QWidget {
    Q_OBJECT
public:
    explicit Loading(QWidget *parent = nullptr);
};

} // namespace kirondo::ui
