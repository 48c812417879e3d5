/*
 * Draws item records as a grid of picture cards or as a sortable table, painting just the cells in
 * view. ResultsArea holds the shared state (the caller's item list, sort order, grid flag and
 * loading flag), which the header and the canvas read from it whenever they need it. After a
 * change the order is synced if items or sorting changed, then the canvas is laid out, which sets
 * the scroll range and sends laidOut(). Clicks and keys come back through open() and toggleSort(),
 * scrolling through scrolled(). A cell is a position on the screen; in the table the sort order
 * maps it to a list index.
 */
#include "ui/lists/results_area.h"

#include "ui/controls/focus_ring.h"
#include "ui/controls/loading.h"
#include "ui/lists/painted_list.h"

#include "core/cache.h"
#include "core/item_view.h"
#include "core/records.h"
#include "ui/lists/grid_geometry.h"
#include "ui/lists/results_columns.h"
#include "ui/lists/thumb_painter.h"
#include "ui/theme/icons.h"
#include "ui/theme/listen.h"
#include "ui/theme/theme.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace kirondo::ui {

namespace {

constexpr int kRowHeight = 56;        // 12 + thumb 32 + 12
constexpr int kSpinnerRowHeight = 48; // 14 + indicator 20 + 14
constexpr int kSide = 20;             // left and right of rows, cards and header
// contentHeight(), cellRect(), cellAt() and visibleRange() all count the top margin in; a change
// in just one of them would part the painted cards from the hit test.
constexpr int kGridTop = 16;
constexpr int kGridBottom = 24;
// paintRow() and ResultsHeader::cellRect() both step by column width plus this gap, which keeps
// the titles above their columns.
constexpr int kCellGap = 12;

// Blends each channel by itself, t = 0 giving a and t = 1 giving b: red 0x2A (42) towards 0x36
// (54) at t = 0.5 gives 48.
QColor mix(const QColor &a, const QColor &b, qreal t) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t,
                            a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

QColor cardColor(bool dark, qreal hover) {
    const QColor rest = dark ? QColor(0x2A, 0x2A, 0x2C) : QColor(0xF2, 0xF2, 0xF4);
    const QColor lit = dark ? QColor(0x36, 0x36, 0x39) : QColor(Qt::white);
    return mix(rest, lit, hover);
}

// Service text may hold line breaks; cells show it on their lines only.
QString oneLine(QString s) {
    // One character replaces one, so the length stays the same and "\r\n" becomes two spaces.
    for (auto &c : s)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t') ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return s;
}

// Returns whether the text had to be cut.
bool drawElided(QPainter &p, const QRectF &r, const QString &text, const QFont &f, const QColor &c,
                Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    // The result compares against this line and not the raw text, or a replaced line break would
    // count as a cut.
    const QString line = oneLine(text);
    // With no room nothing is drawn, and the text counts as cut if there was any, so that a title
    // squeezed out by its badges still gets a tooltip.
    if (r.width() <= 0) return !line.isEmpty();
    p.setFont(f);
    p.setPen(c);
    const QFontMetricsF fm(f);
    const QString shown = fm.elidedText(line, Qt::ElideRight, r.width());
    p.drawText(r, int(align | Qt::TextSingleLine), shown);
    return shown != line;
}

// The markers the service derives from the list ("LIVE", "AD", "DGS", "OV",
// "UT"), in its order; anything else is left out.
QStringList badgesOf(const Json &item) {
    QStringList out;
    const Json *b = ItemView(item).badges();
    if (!b || !b->is_array()) return out;
    static const QStringList known{QStringLiteral("LIVE"), QStringLiteral("AD"), QStringLiteral("DGS"),
                                   QStringLiteral("OV"), QStringLiteral("UT")};
    // Entries that are no strings, unknown ones and repeats are skipped: "OV", "XY", "LIVE", "OV"
    // gives OV, LIVE.
    for (const Json &v : *b)
        if (v.is_string())
            if (const QString t = QString::fromStdString(v.get<std::string>());
                known.contains(t) && !out.contains(t))
                out << t;
    return out;
}

QFont badgeFont() { return styleFont(9.5, 700); }

// Has to follow the steps of drawBadges(): each chip is its text plus 8 wide with 4 between chips.
// Two texts of 20 give 2 * 32 - 4 = 60; the last gap is taken off again.
qreal badgesWidth(const QStringList &badges) {
    const QFontMetricsF fm(badgeFont());
    qreal w = 0;
    for (const QString &b : badges)
        w += fm.horizontalAdvance(b) + 8 + 4;
    return badges.isEmpty() ? 0 : w - 4;
}

// Small labels from the left at (x, centre y): LIVE in red, the others on
// dark glass over a picture or outlined in a row.
void drawBadges(QPainter &p, qreal x, qreal centreY, const QStringList &badges, bool overPicture, bool dk) {
    const QFont f = badgeFont();
    const QFontMetricsF fm(f);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(f);
    for (const QString &b : badges) {
        const qreal w = fm.horizontalAdvance(b) + 8, h = fm.height() + 2;
        const QRectF chip(x, centreY - h / 2, w, h);
        const bool live = b == QLatin1String("LIVE");
        if (live || overPicture) {
            p.setPen(Qt::NoPen);
            p.setBrush(live ? QColor(0xD3, 0x2F, 0x2F) : QColor(0, 0, 0, int(0.72 * 255)));
            p.drawRoundedRect(chip, 4, 4);
            p.setPen(Qt::white);
        } else {
            p.setPen(QPen(secondaryColor(dk), 1));
            p.setBrush(Qt::NoBrush);
            // Half a unit inwards, so that the 1-wide outline lies inside the chip instead of
            // straddling its edge.
            p.drawRoundedRect(chip.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        }
        p.drawText(chip, Qt::AlignCenter, b);
        x += w + 4;
    }
    p.restore();
}

// At most two lines, the second ended with an ellipsis when the text goes on.
// Returns the height used; *cut tells whether the text went on.
qreal drawTwoLines(QPainter &p, const QRectF &r, const QString &raw, const QFont &f, const QColor &c,
                   qreal lineHeight, bool *cut) {
    const QString text = oneLine(raw);
    // *cut is left untouched here, so the caller has to set it beforehand. One line's height is
    // still used up, which keeps what follows below an empty title in place.
    if (text.isEmpty() || r.width() <= 0) return lineHeight;
    const QFontMetricsF fm(f);
    QTextLayout layout(text, f);
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.beginLayout();
    QList<QPair<int, int>> spans;
    // Up to three lines are laid out though two are drawn: a third one merely proves that the text
    // goes on, and it is dropped again below.
    while (spans.size() < 3) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(r.width());
        spans.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    *cut = spans.size() > 2;
    if (spans.size() > 2) spans.removeLast();
    p.setFont(f);
    p.setPen(c);
    const qreal lead = (lineHeight - fm.height()) / 2;
    for (int i = 0; i < spans.size(); ++i) {
        QString s;
        // The second line takes all the remaining text, not just its own span, so that eliding has
        // something to cut and adds the ellipsis. With exactly two lines the rest fits and stays
        // whole.
        if (i == 1)
            s = fm.elidedText(text.mid(spans[i].first), Qt::ElideRight, r.width());
        else
            s = text.mid(spans[i].first, spans[i].second).trimmed();
        // drawText() with a point places the baseline, hence the ascent; lead centres the font's
        // height within lineHeight.
        const qreal y = r.top() + i * lineHeight + lead + fm.ascent();
        p.drawText(QPointF(r.left(), y), s);
    }
    return lineHeight * std::max<qsizetype>(1, spans.size());
}

// The loading cell's indicator turns one step every 80 ms, like the panel's.
void drawSpinner(QPainter &p, const QPointF &centre, qreal r, qint64 ms, bool dk) {
    // Twelve steps of 80 ms make a turn of 960 ms: at 500 ms the step is 6, at 1000 ms it is 0
    // again.
    paintSpinner(p, centre, r, int((ms / 80) % 12), spinnerColor(dk));
}

} // namespace

namespace detail {

// The scrolling part, for both forms. Painting, hit test, tooltips and accessibility all take
// their positions from the same cell geometry. In the grid cell i is item i of the list, whatever
// the sort order; in the table it is m_order.itemAt(i). While a further page loads, one more cell
// follows the items, and its index must not be used to look up an item.
class ResultsCanvas : public PaintedList {
public:
    explicit ResultsCanvas(ResultsArea *area)
        : PaintedList(area)
        , m_area(area) {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        verticalScrollBar()->setSingleStep(40);
        m_tick.setInterval(16);
        QObject::connect(&m_tick, &QTimer::timeout, this, [this] { tick(); });
        m_clock.start();
        // Gives the thumb painter a way to ask for a repaint; the whole view is updated, not a
        // single cell.
        m_thumbs.setRepaint([this] { viewport()->update(); });
    }

    // The items to keyboard and assistive technology (the loading cell is none).
    int itemCount() const override { return int(m_area->m_items->size()); }
    int columnCount() const override { return m_area->m_grid ? grid().columns : 1; }
    QRect itemRect(int i) const override { return cellRect(i); }
    QAccessible::Role listRole() const override {
        return m_area->m_grid ? QAccessible::List : QAccessible::Table;
    }
    QAccessible::Role itemRole() const override {
        return m_area->m_grid ? QAccessible::ListItem : QAccessible::Row;
    }
    QString itemName(int i) const override {
        const Json &item = (*m_area->m_items)[std::size_t(m_area->m_grid ? i : m_area->m_order.itemAt(i))];
        QStringList parts;
        // Empty texts and the dash are left out, so that no bare commas or dashes are read out.
        // Programme mode starts with the time and leaves out channel and date.
        auto add = [&](ResultCol c) {
            const QString t = oneLine(resultCellText(item, c)).trimmed();
            if (!t.isEmpty() && t != QStringLiteral("—")) parts << t;
        };
        const bool tm = m_area->m_order.timeMode();
        if (tm) add(ResultCol::time);
        add(ResultCol::title);
        add(ResultCol::series);
        if (!tm) {
            add(ResultCol::channel);
            add(ResultCol::date);
        }
        add(ResultCol::duration);
        return parts.join(QStringLiteral(", "));
    }
    void activateItem(int i) override { m_area->open(i); }

    // Cells painted by the last paint.
    int painted() const { return m_painted; }
    // True while the scroll range is set anew, which is no scroll by the user.
    bool relayouting() const { return m_relayouting; }
    void setHoverMs(int ms) { m_hoverMs = ms; }
    qreal level(int cell) const { return m_levels.value(cell, 0.0); }

    // Counts the loading cell too, unlike itemCount(); layout and painting use this one.
    int cellCount() const { return int(m_area->m_items->size()) + (m_area->m_loadingMore ? 1 : 0); }
    bool spinnerCell(int i) const { return m_area->m_loadingMore && i == int(m_area->m_items->size()); }

    // Worked out anew from the viewport width on each call, so nothing has to be kept in step with
    // a resize. A width of 1000 leaves 960 inside the margins: ceil(960 / 246) = 4 columns, each
    // (960 - 3 * 16) / 4 = 228 wide and about 247.8 high.
    GridGeometry grid() const { return posterGrid(viewport()->width() - 2 * kSide); }

    int contentHeight() const {
        const int n = cellCount();
        if (m_area->m_grid) {
            // Without this, zero rows would count a gap of minus one below.
            if (n == 0) return kGridTop + kGridBottom;
            const GridGeometry g = grid();
            // Rounds up to whole rows: 10 cells in 4 columns give (10 + 3) / 4 = 3 rows. With
            // tiles about 247.8 high that makes 16 + 743.5 + 32 + 24, rounded up to 816.
            const int rows = (n + g.columns - 1) / g.columns;
            return int(std::ceil(kGridTop + rows * g.tileHeight + (rows - 1) * g.gap + kGridBottom));
        }
        // Three items with the loading cell give 3 * 56 + 48 = 216.
        return int(m_area->m_items->size()) * kRowHeight + (m_area->m_loadingMore ? kSpinnerRowHeight : 0);
    }

    // Has to run after each change of the items, the order, the form, the loading flag or the
    // size, because the scroll range, the current item and the hover all depend on them.
    void relayout() {
        const int vh = viewport()->height();
        auto *bar = verticalScrollBar();
        // A position clamped by a shorter list is no scroll by the user: it
        // must not ask for pages (a failed page would be asked again at once).
        const QScopedValueRollback quiet(m_relayouting, true);
        bar->setPageStep(std::max(1, vh));
        // The new range can show or hide the scroll bar, which resizes the viewport and runs
        // relayout() again inside this call. The rollback puts back the flag's former value rather
        // than false, so the outer run stays quiet after the inner one ends.
        bar->setRange(0, std::max(0, contentHeight() - vh));
        // The range comes first, since a clamped scroll position decides which item lies under a
        // resting pointer.
        itemsReset();
        updateHover();
        updateTicking();
        viewport()->update();
        // The flag is still set here: a slot connected directly would move the scroll bar without
        // scrolled() being sent. PagedItemsView connects it queued, so its check runs after the
        // layout is done.
        Q_EMIT m_area->laidOut();
    }

    // Scroll position that shows cell i at the top of the view.
    int cellTop(int i) const {
        if (m_area->m_grid) {
            const GridGeometry g = grid();
            // The integer division gives the row. The top margin is not added, so the card keeps
            // it above itself: with 4 columns and a pitch of 263.8, cell 5 gives 263 and its card
            // starts about 16 below the view's top.
            return int(std::floor((i / g.columns) * (g.tileHeight + g.gap)));
        }
        return i * kRowHeight;
    }

    // In viewport coordinates, so the rectangle moves with the scroll position and may lie outside
    // the view.
    QRect cellRect(int i) const {
        const int scroll = verticalScrollBar()->value();
        if (m_area->m_grid) {
            const GridGeometry g = grid();
            const int row = i / g.columns, col = i % g.columns;
            const qreal x = kSide + col * (g.tileWidth + g.gap);
            const qreal y = kGridTop + row * (g.tileHeight + g.gap) - scroll;
            return QRectF(x, y, g.tileWidth, g.tileHeight).toAlignedRect();
        }
        const int h = spinnerCell(i) ? kSpinnerRowHeight : kRowHeight;
        // The loading cell is lower than a row but comes last, so i * kRowHeight still holds for
        // its top.
        return QRect(0, i * kRowHeight - scroll, viewport()->width(), h);
    }

    int cellAt(const QPoint &pos) const {
        if (!viewport()->rect().contains(pos)) return -1;
        const int y = pos.y() + verticalScrollBar()->value();
        const int n = cellCount();
        if (m_area->m_grid) {
            const GridGeometry g = grid();
            const qreal fx = pos.x() - kSide, fy = y - kGridTop;
            // Needed before the casts: int() cuts towards zero, so a point 5 to the left of the
            // first card would otherwise land in column 0.
            if (fx < 0 || fy < 0) return -1;
            const int col = int(fx / (g.tileWidth + g.gap)), row = int(fy / (g.tileHeight + g.gap));
            if (col >= g.columns) return -1;
            // Within the pitch but past the tile means in the gap, which belongs to no cell.
            if (fx - col * (g.tileWidth + g.gap) > g.tileWidth) return -1;
            if (fy - row * (g.tileHeight + g.gap) > g.tileHeight) return -1;
            const int i = row * g.columns + col;
            // The last row may be partly empty: with 10 cells in 4 columns, its third and fourth
            // places are no cells.
            return i < n ? i : -1;
        }
        const int i = y / kRowHeight;
        return i >= 0 && i < n ? i : -1;
    }

    // Visual cells intersecting the viewport.
    QPair<int, int> visibleRange() const {
        const int n = cellCount();
        // An empty range as first 0, last -1, so that loops from first to last do not run.
        if (n == 0) return {0, -1};
        const int scroll = verticalScrollBar()->value();
        const int vh = viewport()->height();
        if (m_area->m_grid) {
            const GridGeometry g = grid();
            const qreal pitch = g.tileHeight + g.gap;
            // The divisions below need a positive pitch; without one no cell counts as visible.
            if (pitch <= 0) return {0, -1};
            // With scroll 300, height 600 and a pitch of 263.8 the rows are int(284 / 263.8) = 1
            // to int(884 / 263.8) = 3, so with 4 columns cells 4 to 15, limited to the last cell.
            // The first row may have just its gap left in view; applyMode() skips such cells.
            const int firstRow = std::max(0, int((scroll - kGridTop) / pitch));
            const int lastRow = std::max(0, int((scroll + vh - kGridTop) / pitch));
            return {std::min(n - 1, firstRow * g.columns), std::min(n - 1, (lastRow + 1) * g.columns - 1)};
        }
        // Scroll 100 and height 200 give rows 100 / 56 = 1 to 300 / 56 = 5.
        return {std::min(n - 1, scroll / kRowHeight), std::min(n - 1, (scroll + vh) / kRowHeight)};
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(viewport());
        const bool dk = dark();
        p.fillRect(viewport()->rect(), backgroundColor(dk));
        m_painted = 0;
        // The cut texts are collected anew while painting. That is why the loop below goes through
        // each visible cell even when a small part needs repainting: skipping the others would
        // lose their tooltips.
        m_cut.clear();
        const int ring = focusRingShown() ? currentItem() : -1;
        const auto [first, last] = visibleRange();
        for (int i = first; i <= last; ++i) {
            const QRect r = cellRect(i);
            if (spinnerCell(i)) {
                drawSpinner(p, QRectF(r).center(), 10, m_clock.elapsed(), dk);
            } else if (m_area->m_grid) {
                paintCard(p, r, (*m_area->m_items)[std::size_t(i)], i, m_levels.value(i, 0.0), dk);
                if (ring == i) paintFocusRing(p, r, 12, 3);
            } else {
                paintRow(p, r, (*m_area->m_items)[std::size_t(m_area->m_order.itemAt(i))], i, dk);
                if (ring == i) paintFocusRing(p, QRectF(r).adjusted(4, 3, -4, -3), 6, 0);
            }
            ++m_painted;
        }
    }

    void resizeEvent(QResizeEvent *e) override {
        QAbstractScrollArea::resizeEvent(e);
        // The column count and tile height follow from the width, so a resize can change the
        // content height and with it the scroll range.
        relayout();
    }

    // Nothing is shifted on the screen, as cellRect() reads the scroll position and the whole view
    // is repainted. The pointer may now rest on another item and the loading cell may have come
    // into view or left it, hence the two checks.
    void scrollContentsBy(int, int) override {
        updateHover();
        updateTicking();
        viewport()->update();
    }

    bool viewportEvent(QEvent *e) override {
        if (e->type() == QEvent::ToolTip) {
            const auto *help = static_cast<QHelpEvent *>(e);
            const int cell = cellAt(help->pos());
            // Only cells noted by the last paint have a text here; a complete title shows no
            // tooltip and hides an earlier one.
            if (const auto it = m_cut.constFind(cell); cell >= 0 && it != m_cut.cend())
                QToolTip::showText(help->globalPos(), *it, viewport(), cellRect(cell));
            else
                QToolTip::hideText();
            return true;
        }
        return PaintedList::viewportEvent(e);
    }

    // The loading cell is no item: no hover, no press.
    int itemUnderPointer(const QPoint &pos) const override {
        const int cell = cellAt(pos);
        return cell >= 0 && spinnerCell(cell) ? -1 : cell;
    }

    void hoverChanged(int old, int cell) override {
        if (m_area->m_grid) {
            if (old >= 0) m_levels.insert(old, m_levels.value(old, 0.0));
            // A newly hovered card enters at level 0 while its target is 1; this difference makes
            // updateTicking() start the timer. A card still fading out goes on from its present
            // level.
            if (cell >= 0) m_levels.insert(cell, m_levels.value(cell, 0.0));
            updateTicking();
        }
        // The 12 around the cell cover what is painted outside it, the shadow (up to 6 at the
        // bottom) and the focus ring.
        if (old >= 0) viewport()->update(cellRect(old).adjusted(-12, -12, 12, 12));
        if (cell >= 0) viewport()->update(cellRect(cell).adjusted(-12, -12, 12, 12));
    }

private:
    bool spinnerVisible() const {
        if (!m_area->m_loadingMore) return false;
        const auto [first, last] = visibleRange();
        const int i = int(m_area->m_items->size());
        return i >= first && i <= last;
    }

    // In the table the target is 0 for each cell, so levels left over from the grid fade out after
    // a switch.
    qreal hoverTarget(int cell) const { return cell == hovered() && m_area->m_grid ? 1.0 : 0.0; }

    bool anyMoving() const {
        // The exact comparison works because tick() limits each step to the target and so ends on
        // precisely 0 or 1.
        for (auto it = m_levels.cbegin(); it != m_levels.cend(); ++it)
            if (it.value() != hoverTarget(it.key())) return true;
        return false;
    }

    // Runs the frame timer only while a card changes its look or the loading
    // cell is in view.
    void updateTicking() {
        const bool need = anyMoving() || spinnerVisible();
        if (need && !m_tick.isActive()) {
            // Taken anew at each start; otherwise the idle time since the last frame would count
            // as one step and the look would jump.
            m_last = m_clock.elapsed();
            m_tick.start();
        } else if (!need) {
            m_tick.stop();
        }
    }

    void tick() {
        const qint64 now = m_clock.elapsed();
        // The step follows the time that passed, not the number of ticks: 16 ms of 120 move a
        // level by about 0.13, and late ticks move it further. A duration of 0 or less reaches the
        // target in one tick.
        const qreal step = m_hoverMs <= 0 ? 1.0 : qreal(now - m_last) / m_hoverMs;
        m_last = now;
        for (auto it = m_levels.begin(); it != m_levels.end();) {
            const qreal target = hoverTarget(it.key());
            qreal v = it.value();
            if (v != target) {
                v = target > v ? std::min(target, v + step) : std::max(target, v - step);
                viewport()->update(cellRect(it.key()).adjusted(-12, -12, 12, 12));
            }
            // A faded card leaves the map, while the hovered one stays in it at 1, where
            // paintEvent() looks it up.
            if (v <= 0 && target == 0) {
                it = m_levels.erase(it);
            } else {
                it.value() = v;
                ++it;
            }
        }
        if (spinnerVisible()) viewport()->update(cellRect(int(m_area->m_items->size())));
        updateTicking();
    }

    void paintCard(QPainter &p, const QRect &rect, const Json &item, int cell, qreal hover, bool dk) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect);
        if (hover > 0) {
            // Raised look: a soft shadow of a few widening layers.
            p.setPen(Qt::NoPen);
            // The layers lie on top of each other, so the shadow is darkest next to the card. In
            // the dark theme at full hover their alphas are 34, 17, 11 and 8; all are moved down
            // by 2.
            for (int k = 1; k <= 4; ++k) {
                p.setBrush(QColor(0, 0, 0, int(hover * (dk ? 34 : 16) / k)));
                p.drawRoundedRect(r.adjusted(-k, -k + 2, k, k + 2), 12 + k, 12 + k);
            }
        }
        QPainterPath card;
        card.addRoundedRect(r, 12, 12);
        p.fillPath(card, cardColor(dk, hover));

        const QRectF pic(r.left(), r.top(), r.width(), r.width() * 9.0 / 16.0);
        p.save();
        // The clip rounds the picture's top corners along with the card, which is why the picture
        // itself is painted with radius 0.
        p.setClipPath(card);
        m_thumbs.paint(p, pic, 0, ItemView(item).thumbnail(), ItemView(item).hasThumbnail());
        p.restore();
        if (const QStringList badges = badgesOf(item); !badges.isEmpty())
            drawBadges(p, pic.left() + 8, pic.top() + 8 + QFontMetricsF(badgeFont()).height() / 2 + 1, badges,
                       true, dk);

        if (const Json *d = ItemView(item).duration()) {
            const QFont f = styleFont(10, 500);
            const QFontMetricsF fm(f);
            const QString t = fmtDur(*d);
            const qreal w = fm.horizontalAdvance(t) + 10, h = fm.height() + 4;
            const QRectF badge(pic.right() - 6 - w, pic.bottom() - 6 - h, w, h);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, int(0.72 * 255)));
            p.drawRoundedRect(badge, 5, 5);
            p.setFont(f);
            p.setPen(Qt::white);
            p.drawText(badge, Qt::AlignCenter, t);
        }

        QRectF text(r.left() + 10, pic.bottom() + 8, r.width() - 20, r.bottom() - pic.bottom() - 16);
        // Text that runs too low is cut at the card's edge instead of spilling into the gap below.
        p.setClipRect(QRectF(r.left(), pic.bottom(), r.width(), r.bottom() - pic.bottom()));
        const TextStyle title = bodyBold(dk);
        qreal y = text.top();
        bool cut = false;
        // Of this rectangle just left, top and width are used, so its height may be 0. With a line
        // height of 15.6 one line moves y by 15.6 and two by 31.2.
        y += drawTwoLines(p, QRectF(text.left(), y, text.width(), 0), ItemView(item).title(), title.font,
                          title.color, 13 * 1.2, &cut);
        if (ItemView(item).hasSeries()) {
            y += 3;
            const QFont f = styleFont(11.5, 600);
            const qreal h = QFontMetricsF(f).height();
            // drawElided() has to stand before the ||, or a cut title would keep the series from
            // being drawn at all.
            cut = drawElided(p, QRectF(text.left(), y, text.width(), h), ItemView(item).seriesTitle(), f,
                             accent()) ||
                  cut;
            y += h;
        }
        // Noted before the line below is drawn, so a shortened line there brings no tooltip.
        noteCut(cell, item, cut);
        y += 4;
        const QFont mf = styleFont(11, 400);
        drawElided(p, QRectF(text.left(), y, text.width(), QFontMetricsF(mf).height()), posterMetaLine(item),
                   mf, secondaryColor(dk));
        p.restore();
    }

    void paintRow(QPainter &p, const QRect &r, const Json &item, int row, bool dk) {
        bool cut = false;
        if (row == hovered())
            p.fillRect(r, accent(0.10));
        else if (row % 2 == 1)
            p.fillRect(r, dk ? QColor(255, 255, 255, int(0.025 * 255)) : QColor(0, 0, 0, int(0.02 * 255)));

        const bool tm = m_area->m_order.timeMode();
        const auto cols = resultColumns(tm);
        const auto widths = resultColumnWidths(r.width() - 2 * kSide, tm);
        qreal x = r.left() + kSide;
        const qreal top = r.top() + 12, h = r.height() - 24;
        const QFont small = styleFont(12.5, 400);
        const QColor grey = secondaryColor(dk);
        for (std::size_t c = 0; c < cols.size(); ++c) {
            const QRectF cell(x, top, widths[qsizetype(c)], h);
            switch (cols[c].col) {
            case ResultCol::title: {
                const QRectF thumb(cell.left(), cell.center().y() - 16, std::min<qreal>(56, cell.width()),
                                   32);
                p.save();
                p.setRenderHint(QPainter::Antialiasing);
                m_thumbs.paint(p, thumb, 4, ItemView(item).thumbnail(), ItemView(item).hasThumbnail());
                p.restore();
                const TextStyle s = bodyBold(dk);
                const QStringList badges = badgesOf(item);
                // The badges' room is taken off the title first. In a cell 300 wide with badges of
                // 60 the title gets 300 - 66 - 68 = 166 and the badges start at 66 + 166 + 8 =
                // 240, ending exactly at the cell's edge.
                const qreal room = badges.isEmpty() ? 0 : badgesWidth(badges) + 8;
                const QRectF titleRect(cell.left() + 66, top, std::max<qreal>(0, cell.width() - 66 - room),
                                       h);
                if (drawElided(p, titleRect, ItemView(item).title(), s.font, s.color)) cut = true;
                if (!badges.isEmpty())
                    drawBadges(p, titleRect.right() + 8, cell.center().y(), badges, false, dk);
                break;
            }
            case ResultCol::time: {
                const TextStyle s = bodyBold(dk);
                drawElided(p, cell, resultCellText(item, ResultCol::time), s.font, accent());
                break;
            }
            default:
                // The drawing is the first operand, so it happens for each of these columns; a cut
                // counts for the tooltip just in the series column.
                if (drawElided(p, cell, resultCellText(item, cols[c].col), small, grey) &&
                    cols[c].col == ResultCol::series)
                    cut = true;
                break;
            }
            x += cell.width() + kCellGap;
        }
        noteCut(row, item, cut);
    }

    // A cell whose title or series did not fit shows them whole as its tooltip.
    void noteCut(int cell, const Json &item, bool cut) {
        if (!cut) return;
        QString whole = oneLine(ItemView(item).title()).trimmed();
        if (const QString series = oneLine(ItemView(item).seriesTitle()).trimmed(); !series.isEmpty())
            whole += u'\n' + series;
        m_cut.insert(cell, whole);
    }

    ResultsArea *m_area;
    int m_painted = 0;
    bool m_relayouting = false;
    int m_hoverMs = 120;        // change of a card's look
    // Keyed by cell, not by item.
    QHash<int, qreal> m_levels; // card hover looks in transition or held
    QHash<int, QString> m_cut;  // cells painted with their title or series cut: the whole text
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    ThumbPainter m_thumbs;
};

// The table's column titles; a click or, with keyboard focus, Return or Space
// on the current column sorts by it (Left and Right move between columns).
class ResultsHeader : public QWidget, public AccessibleItems {
public:
    explicit ResultsHeader(ResultsArea *area)
        : QWidget(area)
        , m_area(area) {
        installAccessibleFactory();
        trackFocusRing();
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(QStringLiteral("Spalten"));
        // Without tracking, moves arrive only while a button is held, and the pointing hand would
        // not show on mere hovering.
        setMouseTracking(true);
        const QFontMetricsF fm(styleFont(11, 600));
        // The extra 1 is the line along the bottom, which cellRect() leaves out with height() - 1.
        setFixedHeight(int(std::ceil(8 + fm.height() + 8 + 1)));
    }

    QRect cellRect(int col) const {
        const bool tm = m_area->m_order.timeMode();
        // The rows are as wide as the canvas's viewport, which a scroll bar can make narrower than
        // the header; measuring the header itself would shift the titles against their columns.
        // The header is built before the canvas, hence the check.
        const int w = m_area->m_canvas ? m_area->m_canvas->viewport()->width() : width();
        const auto widths = resultColumnWidths(w - 2 * kSide, tm);
        qreal x = kSide;
        for (int c = 0; c < col && c < widths.size(); ++c)
            x += widths[c] + kCellGap;
        // An index out of range gives an empty rectangle, which contains no point.
        if (col < 0 || col >= widths.size()) return {};
        return QRectF(x, 0, widths[col], height() - 1).toAlignedRect();
    }

    // The gaps between columns and the side margins belong to no column and give -1.
    int colAt(const QPoint &pos) const {
        const int n = int(resultColumns(m_area->m_order.timeMode()).size());
        for (int c = 0; c < n; ++c)
            if (cellRect(c).contains(pos)) return c;
        return -1;
    }

    QAccessible::Role listRole() const override { return QAccessible::Row; }
    QAccessible::Role itemRole() const override { return QAccessible::ColumnHeader; }
    int itemCount() const override { return int(resultColumns(m_area->m_order.timeMode()).size()); }
    QString itemName(int i) const override {
        return QString::fromUtf8(resultColumns(m_area->m_order.timeMode())[std::size_t(i)].label);
    }
    QString itemDescription(int i) const override {
        if (i != m_area->m_order.sortCol()) return {};
        return m_area->m_order.ascending() ? QStringLiteral("aufsteigend sortiert")
                                           : QStringLiteral("absteigend sortiert");
    }
    void addItemState(int i, QAccessible::State &s) const override {
        s.selected = i == m_area->m_order.sortCol();
    }
    QRect itemRect(int i) const override { return cellRect(i); }
    const QWidget *itemSurface() const override { return this; }
    int currentItem() const override { return m_current; }
    void activateItem(int i) override {
        m_current = i;
        m_area->toggleSort(i);
        // Reported even if the column was current already, since sorting can change its
        // description, while setCurrent() reports a change of column alone.
        announceItemFocus(this, i);
    }
    void focusItem(int i) override {
        // Focus first: focusInEvent() may choose a column by itself, and the one asked for must
        // win.
        setFocus(Qt::OtherFocusReason);
        setCurrent(i);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        const bool dk = dark();
        p.fillRect(rect(), backgroundColor(dk));
        const QFont f = styleFont(11, 600);
        const QFontMetricsF fm(f);
        const auto cols = resultColumns(m_area->m_order.timeMode());
        for (int c = 0; c < int(cols.size()); ++c) {
            const QRectF cell = QRectF(cellRect(c)).adjusted(0, 8, 0, -8);
            const bool on = c == m_area->m_order.sortCol();
            const QString label = QString::fromUtf8(cols[std::size_t(c)].label);
            // The sorted column keeps 12 free for its arrow, which is 10 wide and follows the
            // shown text at a distance of 1.
            const qreal room = on ? cell.width() - 12 : cell.width();
            const QString shown = fm.elidedText(label, Qt::ElideRight, std::max<qreal>(0, room));
            p.setFont(f);
            p.setPen(on ? accent() : secondaryColor(dk));
            p.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
            if (on) {
                const qreal x = cell.left() + fm.horizontalAdvance(shown) + 1;
                paintIcon(p, QRectF(x, cell.center().y() - 5, 10, 10),
                          m_area->m_order.ascending() ? QStringLiteral("expand_less")
                                                      : QStringLiteral("expand_more"),
                          10, accent());
            }
        }
        p.fillRect(QRect(0, height() - 1, width(), 1), lineColor(dk));
        if (showsFocusRing(this) && m_current >= 0) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(accent(), 1.5));
            p.drawRoundedRect(QRectF(cellRect(m_current)).adjusted(-4, 3, 0, -3), 5, 5);
        }
    }
    void mouseMoveEvent(QMouseEvent *e) override {
        setCursor(colAt(e->position().toPoint()) >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
        if (e->button() != Qt::LeftButton) return;
        const int c = colAt(e->position().toPoint());
        if (c >= 0) {
            m_current = c;
            m_area->toggleSort(c);
        }
    }
    void keyPressEvent(QKeyEvent *e) override {
        const int n = itemCount();
        switch (e->key()) {
        case Qt::Key_Left:
            setCurrent(std::max(0, m_current - 1));
            break;
        case Qt::Key_Right:
            setCurrent(std::min(n - 1, m_current + 1));
            break;
        case Qt::Key_Home:
            setCurrent(0);
            break;
        case Qt::Key_End:
            setCurrent(n - 1);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // focusInEvent() has brought m_current into range before keys arrive here.
            activateItem(m_current);
            break;
        default:
            QWidget::keyPressEvent(e);
            // Returns before accept(), so that keys not used here can go on to the parent widget.
            return;
        }
        e->accept();
    }
    void focusInEvent(QFocusEvent *e) override {
        QWidget::focusInEvent(e);
        // On the first focus the sorted column becomes current; a negative sortCol() gives the
        // first column.
        if (m_current < 0 || m_current >= itemCount()) m_current = std::max(0, m_area->m_order.sortCol());
        // After Qt's own report of the header as focused (sent once this returns).
        QTimer::singleShot(0, this, [this] { announceItemFocus(this, m_current); });
        update();
    }
    void focusOutEvent(QFocusEvent *e) override {
        QWidget::focusOutEvent(e);
        update();
    }

private:
    void setCurrent(int c) {
        if (c == m_current) return;
        m_current = c;
        announceItemFocus(this, c);
        update();
    }
    ResultsArea *m_area;
    int m_current = -1;
};

} // namespace detail

ResultsArea::ResultsArea(const std::vector<Json> *items, OpenFn onOpen, bool loadingMore, bool timeMode,
                         QWidget *parent)
    : QWidget(parent)
    , m_items(items)
    , m_onOpen(std::move(onOpen))
    , m_loadingMore(loadingMore)
    , m_order(timeMode) {
    static const std::vector<Json> kNone;
    // The area keeps a pointer and no copy: the caller's vector has to outlive it, and each change
    // to it must be followed by itemsChanged(). A null pointer stands for an empty list.
    if (!m_items) m_items = &kNone;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_header = new detail::ResultsHeader(this);
    m_canvas = new detail::ResultsCanvas(this);
    layout->addWidget(m_header);
    layout->addWidget(m_canvas, 1);
    m_canvas->setAccessibleName(timeMode ? QStringLiteral("Programm") : QStringLiteral("Ergebnisse"));
    // No focus proxy to the list: Tab would take the proxy for the whole area
    // and pass over the header, which comes first on the screen.
    m_order.sync(*m_items);
    connect(m_canvas->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        if (!m_canvas->relayouting()) Q_EMIT scrolled(v, m_canvas->verticalScrollBar()->maximum());
    });
    // The programme form stays a table, so it does not follow the grid setting.
    if (!timeMode) listen(this, kGridMode(), [this] { applyMode(); });
    // Channel names came anew: cells repaint with them, and a table sorted by
    // channel is ordered again.
    listen(this, Cache::changed(), [this] {
        const int col = m_order.sortCol();
        const auto cols = resultColumns(m_order.timeMode());
        if (col >= 0 && col < int(cols.size()) && cols[std::size_t(col)].col == ResultCol::channel) {
            m_order.reset();
            m_order.sync(*m_items);
            m_canvas->relayout();
        }
        m_header->update();
        m_canvas->viewport()->update();
    });
    listen(this, brightnessChanged(), [this] {
        m_header->update();
        m_canvas->viewport()->update();
    });
    // Comes last, since it needs the header, the canvas and a synced order. The laidOut() of this
    // first layout goes out before the creator can connect to it, so it is later layouts, such as
    // the one on a resize, that reach the creator.
    applyMode();
}

ResultsArea::~ResultsArea() = default;

void ResultsArea::applyMode() {
    const bool grid = !m_order.timeMode() && kGridMode().value();
    // The first item in view stays in view across a switch: the same pixel
    // offset would show unrelated items in the other form.
    int anchor = -1;
    if (grid != m_grid && m_canvas->verticalScrollBar()->value() > 0) {
        auto [first, last] = m_canvas->visibleRange();
        while (first < last && m_canvas->cellRect(first).bottom() < 0) // a grid row's gap
            ++first;
        // The anchor is a list index, which means the same in both forms. The loading cell has
        // none and is left out by the size check. If table row 7 shows item 9, the anchor is 9.
        if (first >= 0 && first < int(m_items->size())) anchor = m_grid ? first : m_order.itemAt(first);
    }
    // Set after the anchor was found, as visibleRange() and cellRect() had to answer for the old
    // form, and before relayout(), which measures the new one.
    m_grid = grid;
    m_header->setVisible(!m_grid);
    m_canvas->relayout();
    if (anchor < 0) return;
    int cell = anchor;
    if (!m_grid) {
        const std::vector<int> order = m_order.order();
        // Back in the table the anchor's row is its place in the sort order; an item not found
        // there leaves the scroll position alone.
        cell = int(std::find(order.begin(), order.end(), anchor) - order.begin());
        if (cell >= int(order.size())) return;
    }
    // Only after relayout(), or the value would be limited by the old form's range. It counts as a
    // scroll, so scrolled() is sent if the position changes.
    m_canvas->verticalScrollBar()->setValue(m_canvas->cellTop(cell));
}

// To be called before control returns to the event loop after the list changed: the canvas reads
// its size directly, while the table order would still be that of the old list.
void ResultsArea::itemsChanged() {
    m_order.sync(*m_items);
    m_canvas->relayout();
}

void ResultsArea::setLoadingMore(bool on) {
    if (on == m_loadingMore) return;
    auto *bar = m_canvas->verticalScrollBar();
    // Read before the layout changes the range. A list without a scroll range has value and
    // maximum 0 and would otherwise count as scrolled to the end.
    const bool atEnd = bar->maximum() > 0 && bar->value() >= bar->maximum();
    m_loadingMore = on;
    m_canvas->relayout();
    // Scrolled to the very end: keep the end, so the loading cell comes into view.
    if (on && atEnd) bar->setValue(bar->maximum());
}

void ResultsArea::toggleSort(int col) {
    m_order.toggleSort(col);
    m_order.sync(*m_items);
    m_header->update();
    m_canvas->relayout();
}

// Entry i is the list index shown in table row i; the grid does not use this order.
std::vector<int> ResultsArea::sorted() const { return m_order.order(); }

PaintedList *ResultsArea::list() const { return m_canvas; }
QScrollBar *ResultsArea::scrollBar() const { return m_canvas->verticalScrollBar(); }
QWidget *ResultsArea::viewport() const { return m_canvas->viewport(); }
QWidget *ResultsArea::header() const { return m_header; }
QRect ResultsArea::cellRect(int i) const { return m_canvas->cellRect(i); }
QRect ResultsArea::headerCellRect(int col) const { return m_header->cellRect(col); }
int ResultsArea::paintedCells() const { return m_canvas->painted(); }
int ResultsArea::cellCount() const { return m_canvas->cellCount(); }
int ResultsArea::hoveredCell() const { return m_canvas->hovered(); }
qreal ResultsArea::hoverLevel(int cell) const { return m_canvas->level(cell); }
void ResultsArea::setHoverMs(int ms) { m_canvas->setHoverMs(ms); }

void ResultsArea::open(int cell) {
    // Turns away -1 and the loading cell, whose index equals the number of items.
    if (cell < 0 || cell >= int(m_items->size())) return;
    const int idx = m_grid ? cell : m_order.itemAt(cell);
    // Copy: the action may replace the screen (and so the list) at once.
    const Json item = (*m_items)[std::size_t(idx)];
    if (m_onOpen) m_onOpen(item);
}

} // namespace kirondo::ui
