/*
 * Paints category tiles on a scrolling viewport and maps positions back to tile indices. Layout,
 * painting and hit testing each ask categoryGrid() with the viewport width less both margins, so
 * they agree without a stored geometry. New names and resizing pass through relayout(), which sets
 * the scroll range. A hover change starts a timer whose tick() moves the level of each affected
 * tile toward 0 or 1, and painting blends colours and shadow by that level.
 */
#include "ui/screens/categories/category_grid.h"

#include "ui/lists/grid_geometry.h"
#include "ui/theme/icons.h"
#include "ui/theme/listen.h"
#include "ui/theme/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>
#include <cmath>

namespace kirondo::ui {

namespace {
constexpr int kSpace = 20;

// Linear per channel: t = 0 gives a, t = 1 gives b. The alpha of both is ignored, so the result is
// opaque.
QColor mix(const QColor &a, const QColor &b, qreal t) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

// A soft shadow layer: rings of falling opacity approximate the blur.
void shadowLayer(QPainter &p, const QRectF &r, qreal dy, qreal blur, qreal spread, qreal alpha) {
    const QRectF base = r.translated(0, dy).adjusted(-spread, -spread, spread, spread);
    // At least one ring, which also keeps the divisions by steps valid for a blur of 0. A blur of
    // 3 gives three rings that grow the base by 1.5, 1 and 0.5 on each side; they overlap fully
    // only in the middle, so the edge fades out.
    const int steps = std::max(1, int(std::ceil(blur)));
    for (int k = steps; k >= 1; --k) {
        const qreal grow = blur * k / steps / 2;
        p.setBrush(QColor::fromRgbF(0, 0, 0, alpha / steps));
        p.drawRoundedRect(base.adjusted(-grow, -grow, grow, grow), 12 + grow, 12 + grow);
    }
}
} // namespace

CategoryGrid::CategoryGrid(std::function<void(int)> onTap, QWidget *parent)
    : PaintedList(parent)
    , m_onTap(std::move(onTap)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(40);
    m_tick.setInterval(16);
    connect(&m_tick, &QTimer::timeout, this, [this] { tick(); });
    m_clock.start();
    listen(this, brightnessChanged(), [this] { viewport()->update(); });
}

void CategoryGrid::setNames(const QStringList &names) {
    m_names = names;
    // Levels are keyed by index and would otherwise carry over to unrelated tiles of the new list.
    m_levels.clear();
    relayout();
}

void CategoryGrid::relayout() {
    const GridGeometry g = categoryGrid(viewport()->width() - 2 * kSpace);
    const int n = int(m_names.size());
    // Rounds up so that a partly filled last row counts: 7 names in 3 columns give (7 + 2) / 3 = 3
    // rows.
    const int rows = (n + g.columns - 1) / g.columns;
    // Gaps lie only between rows, hence rows - 1. No names is handled apart, since 0 rows would
    // subtract a gap and still leave the margins.
    const int content = n == 0 ? 0 : int(std::ceil(2 * kSpace + rows * g.tileHeight + (rows - 1) * g.gap));
    const int vh = viewport()->height();
    verticalScrollBar()->setPageStep(std::max(1, vh));
    verticalScrollBar()->setRange(0, std::max(0, content - vh));
    itemsReset();
    updateHover();
    viewport()->update();
}

QRect CategoryGrid::tileRect(int i) const {
    const GridGeometry g = categoryGrid(viewport()->width() - 2 * kSpace);
    const int row = i / g.columns, col = i % g.columns;
    // Rounds outward to whole pixels, so a tile with a fractional size is covered completely.
    return QRectF(kSpace + col * (g.tileWidth + g.gap),
                  kSpace + row * (g.tileHeight + g.gap) - verticalScrollBar()->value(), g.tileWidth,
                  g.tileHeight)
        .toAlignedRect();
}

int CategoryGrid::tileAt(const QPoint &pos) const {
    if (!viewport()->rect().contains(pos)) return -1;
    const GridGeometry g = categoryGrid(viewport()->width() - 2 * kSpace);
    // Adds the scroll offset and removes the margin to get content coordinates. Negative values
    // must be rejected before the division: int() truncates toward zero and would count the margin
    // as column or row 0.
    const qreal x = pos.x() - kSpace, y = pos.y() + verticalScrollBar()->value() - kSpace;
    if (x < 0 || y < 0) return -1;
    const int col = int(x / (g.tileWidth + g.gap)), row = int(y / (g.tileHeight + g.gap));
    // A point beyond the tile's own size lies in a gap. With tiles 240 wide and a gap of 14, x =
    // 250 falls in column 0 at offset 250, which is over 240, so nothing is hit.
    if (col >= g.columns || x - col * (g.tileWidth + g.gap) > g.tileWidth ||
        y - row * (g.tileHeight + g.gap) > g.tileHeight)
        return -1;
    const int i = row * g.columns + col;
    // The last row can have unfilled cells, whose index is past the names.
    return i < m_names.size() ? i : -1;
}

void CategoryGrid::paintTile(QPainter &p, const QRectF &r, const QString &raw, qreal level) {
    p.setPen(Qt::NoPen);
    if (level > 0) {
        // Three layers: 20 % at 3 down (blur 3, spread -2), 14 % at 3 down
        // (blur 4), 12 % at 1 down (blur 8).
        shadowLayer(p, r, 3, 3, -2, 0.20 * level);
        shadowLayer(p, r, 3, 4, 0, 0.14 * level);
        shadowLayer(p, r, 1, 8, 0, 0.12 * level);
    }
    QLinearGradient grad(r.topLeft(), r.bottomRight());
    grad.setColorAt(0, mix(QColor(0x3B, 0x82, 0xF6), QColor(0x25, 0x63, 0xEB), level));
    grad.setColorAt(1, mix(QColor(0x25, 0x63, 0xEB), QColor(0x1E, 0x40, 0xAF), level));
    p.setBrush(grad);
    p.drawRoundedRect(r, 12, 12);

    const qreal left = r.left() + 16;
    paintIcon(p, QRectF(left, r.center().y() - 9, 18, 18), QStringLiteral("grid_view"), 18, Qt::white);
    const QRectF text(left + 18 + 10, r.top(), std::max<qreal>(0, r.right() - 16 - (left + 28)), r.height());
    QString name = raw;
    for (auto &c : name)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t')) c = QLatin1Char(' ');
    const QFont f = styleFont(14, 700);
    const QFontMetricsF fm(f);
    // At most two lines, the second ended with an ellipsis.
    QTextLayout layout(name, f);
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.beginLayout();
    QStringList lines;
    int start2 = -1;
    // The layout supplies the first line as it is, but only the start of the second. Everything
    // from there on is elided as one string, so a longer name ends in an ellipsis rather than
    // stopping at the next wrap.
    for (int k = 0; k < 2; ++k) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(text.width());
        if (k == 0)
            lines << name.mid(line.textStart(), line.textLength()).trimmed();
        else
            start2 = line.textStart();
    }
    layout.endLayout();
    if (start2 >= 0) lines << fm.elidedText(name.mid(start2), Qt::ElideRight, text.width());
    const qreal total = lines.size() * fm.height();
    // Centres the block of lines, then adds the ascent because drawText() at a point expects the
    // baseline.
    qreal y = text.center().y() - total / 2 + fm.ascent();
    p.setFont(f);
    p.setPen(Qt::white);
    for (const auto &l : lines) {
        p.drawText(QPointF(text.left(), y), l);
        y += fm.height();
    }
}

void CategoryGrid::paintEvent(QPaintEvent *) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(viewport()->rect(), backgroundColor(dark()));
    const int vh = viewport()->height();
    const int ring = focusRingShown() ? currentItem() : -1;
    for (int i = 0; i < m_names.size(); ++i) {
        const QRect r = tileRect(i);
        // The allowance of 12 keeps tiles just outside the view whose shadow or focus ring may
        // reach into it. Tiles come in row order, so the first one too far down ends the loop.
        if (r.bottom() < -12) continue;
        if (r.top() > vh + 12) break;
        paintTile(p, r, m_names[i], m_levels.value(i, 0.0));
        if (i == ring) paintFocusRing(p, r, 12, 3);
    }
}

int CategoryGrid::columnCount() const { return categoryGrid(viewport()->width() - 2 * kSpace).columns; }

void CategoryGrid::activateItem(int i) {
    if (i >= 0 && i < m_names.size() && m_onTap) m_onTap(i);
}

void CategoryGrid::resizeEvent(QResizeEvent *e) {
    PaintedList::resizeEvent(e);
    relayout();
}

void CategoryGrid::scrollContentsBy(int, int) {
    // The content moves under a resting pointer, so the hovered tile can change. Pixels are not
    // shifted; tileRect() reads the scroll value at the next paint.
    updateHover();
    viewport()->update();
}

void CategoryGrid::hoverChanged(int old, int now) {
    // tick() animates only tiles with an entry. An existing level is kept, so a tile left halfway
    // fades from where it stands.
    if (old >= 0) m_levels.insert(old, m_levels.value(old, 0.0));
    if (now >= 0) m_levels.insert(now, m_levels.value(now, 0.0));
    if (!m_tick.isActive()) {
        // Without this the idle time since the last run would count as elapsed and the change
        // would jump to its end.
        m_last = m_clock.elapsed();
        m_tick.start();
    }
}

void CategoryGrid::tick() {
    const qint64 now = m_clock.elapsed();
    // The share of the full change since the last tick: 16 ms of 120 is about 0.13. Using the
    // measured time keeps the duration right when ticks come late; a duration of 0 or less
    // finishes in one tick.
    const qreal step = m_hoverMs <= 0 ? 1.0 : qreal(now - m_last) / m_hoverMs;
    m_last = now;
    bool moving = false;
    for (auto it = m_levels.begin(); it != m_levels.end();) {
        const qreal target = it.key() == hovered() ? 1.0 : 0.0;
        qreal v = it.value();
        v = target > v ? std::min(target, v + step) : std::max(target, v - step);
        // Only schedules the repaint, so it may come before the new level is stored. The margin
        // takes in the shadow around the tile.
        viewport()->update(tileRect(it.key()).adjusted(-12, -12, 12, 12));
        if (v != target) moving = true;
        // A tile back at rest loses its entry and reads as 0 from then on; the hovered one keeps
        // its entry at 1.
        if (v <= 0 && target == 0) {
            it = m_levels.erase(it);
        } else {
            it.value() = v;
            ++it;
        }
    }
    if (!moving) m_tick.stop();
}

} // namespace kirondo::ui
