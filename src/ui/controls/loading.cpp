/*
 * Draws twelve fading spokes from a step number and turns them with a timer. The timer runs only
 * from showEvent to hideEvent, so a hidden indicator asks for no frames and later resumes at its
 * last step. The drawing function keeps no state, so callers without a Spinner supply their own
 * step.
 */
#include "ui/controls/loading.h"

#include "ui/theme/theme.h"
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace kirondo::ui {

Spinner::Spinner(int radius, QWidget *parent)
    : QWidget(parent)
    , m_radius(radius)
    , m_timer(new QTimer(this)) {
    setFixedSize(2 * radius, 2 * radius);
    setAccessibleName(QStringLiteral("Lädt"));
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % 12;
        update();
    });
}

void Spinner::setColor(const QColor &c) {
    m_color = c;
    update();
}

void Spinner::showEvent(QShowEvent *) { m_timer->start(); }
void Spinner::hideEvent(QHideEvent *) { m_timer->stop(); }

void paintSpinner(QPainter &p, const QPointF &centre, qreal r, int step, const QColor &base) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(centre);
    QPen pen;
    pen.setCapStyle(Qt::RoundCap);
    // For r = 10 the pen is 2 wide and outer is 9, so the round cap ends exactly at r.
    pen.setWidthF(qMax(1.5, r * 0.2));
    const qreal outer = r - pen.widthF() / 2;
    for (int i = 0; i < 12; ++i) {
        // The spoke at the current step is darkest; the others fade behind it.
        const int age = (step - i + 12) % 12;
        QColor c = base;
        // Step 2 gives spoke 5 age 9 and alpha 0.36; the oldest, age 11, keeps 0.21.
        c.setAlphaF(float(1.0 - age / 14.0));
        pen.setColor(c);
        p.setPen(pen);
        // Spoke 0 points up and, as y grows downwards, later ones follow clockwise.
        const qreal a = i * M_PI / 6.0 - M_PI / 2.0;
        p.drawLine(QPointF(std::cos(a) * r * 0.5, std::sin(a) * r * 0.5),
                   QPointF(std::cos(a) * outer, std::sin(a) * outer));
    }
    p.restore();
}

QColor spinnerColor(bool dk) { return dk ? QColor(0xEB, 0xEB, 0xF5) : QColor(0x3C, 0x3C, 0x43); }

void Spinner::paintEvent(QPaintEvent *) {
    QPainter p(this);
    paintSpinner(p, QPointF(width() / 2.0, height() / 2.0), m_radius, m_step,
                 m_color.isValid() ? m_color : spinnerColor(dark()));
}

Loading::Loading(QWidget *parent)
    : QWidget(parent) {
    auto *l = new QVBoxLayout(this);
    l->addWidget(new Spinner(10, this), 0, Qt::AlignCenter);
}

} // namespace kirondo::ui
