#include "ui/controls/kirondo_logo.h"

#include <QPainter>
#include <QtMath>
#include <array>

namespace kirondo::ui {

namespace {

constexpr QPointF kCentre(896, 896);
constexpr qreal kOuterRadius = 800; // 96 units of margin on every side
constexpr qreal kInnerRadius = 640;
// Corners of the play triangle before rounding; it sits a little right of the
// centre so that it looks centred.
constexpr QPointF kTip(1300, 896), kLowerLeft(680, 1232), kUpperLeft(680, 560);
constexpr qreal kRound = 78; // how far each rounding reaches along the edges

QPointF along(QPointF from, QPointF to, qreal dist) {
    const QPointF d = to - from;
    const qreal len = std::hypot(d.x(), d.y());
    return from + d * (dist / len);
}

// Quadratic curve helpers: a point, and the piece between t0 and t1 as
// (control, end).
QPointF quadAt(QPointF p0, QPointF c, QPointF p1, qreal t) {
    return (1 - t) * (1 - t) * p0 + 2 * (1 - t) * t * c + t * t * p1;
}

void addQuadPieces(QPainterPath &path, QPointF p0, QPointF c, QPointF p1, int pieces) {
    for (int i = 0; i < pieces; ++i) {
        const qreal t0 = qreal(i) / pieces, t1 = qreal(i + 1) / pieces;
        const QPointF start = quadAt(p0, c, p1, t0);
        const QPointF deriv = 2 * (1 - t0) * (c - p0) + 2 * t0 * (p1 - c);
        const QPointF ctrl = start + deriv * ((t1 - t0) / 2);
        path.quadTo(ctrl, i + 1 == pieces ? p1 : quadAt(p0, c, p1, t1));
    }
}

void addCircle(QPainterPath &path, qreal r) {
    const QPointF start = kCentre + QPointF(r, 0);
    path.moveTo(start);
    const qreal ctrlR = r / std::cos(qDegreesToRadians(15.0));
    for (int i = 0; i < 12; ++i) {
        const qreal mid = qDegreesToRadians(30.0 * i + 15), end = qDegreesToRadians(30.0 * (i + 1));
        const QPointF ctrl = kCentre + QPointF(std::cos(mid), std::sin(mid)) * ctrlR;
        const QPointF to = i == 11 ? start : kCentre + QPointF(std::cos(end), std::sin(end)) * r;
        path.quadTo(ctrl, to);
    }
    path.closeSubpath();
}

} // namespace

QPainterPath LogoPainter::buildPath() {
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);

    // Triangle: the rounding at each corner is one quadratic from the point on
    // the incoming edge, with the corner as control, to the point on the
    // outgoing edge; the tip's rounding is split at its middle so the outline
    // starts there.
    const QPointF tipUpper = along(kTip, kUpperLeft, kRound), tipLower = along(kTip, kLowerLeft, kRound);
    const QPointF tipMid = quadAt(tipUpper, kTip, tipLower, 0.5);
    const QPointF llIn = along(kLowerLeft, kTip, kRound), llOut = along(kLowerLeft, kUpperLeft, kRound);
    const QPointF ulIn = along(kUpperLeft, kLowerLeft, kRound), ulOut = along(kUpperLeft, kTip, kRound);
    path.moveTo(tipMid);
    path.quadTo((kTip + tipLower) / 2, tipLower);
    path.lineTo(llIn);
    addQuadPieces(path, llIn, kLowerLeft, llOut, 3);
    path.lineTo(ulIn);
    addQuadPieces(path, ulIn, kUpperLeft, ulOut, 2);
    path.lineTo(tipUpper);
    path.quadTo((tipUpper + kTip) / 2, tipMid);
    path.closeSubpath();

    addCircle(path, kInnerRadius);
    addCircle(path, kOuterRadius);
    return path;
}

void LogoPainter::paint(QPainter &p, const QSizeF &size) const {
    p.save();
    const qreal s = size.width() / kBox;
    p.scale(s, s);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawPath(buildPath());
    p.restore();
}

KirondoLogo::KirondoLogo(qreal size, QColor color, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
    , m_painter(std::move(color)) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("Kirondo"));
}

void KirondoLogo::setColor(const QColor &color) {
    LogoPainter next(color);
    const bool repaint = next.shouldRepaint(m_painter);
    m_painter = next;
    if (repaint) {
        ++m_repaints;
        update();
    }
}

void KirondoLogo::paintEvent(QPaintEvent *) {
    QPainter p(this);
    m_painter.paint(p, QSizeF(m_size, m_size));
}

} // namespace kirondo::ui
