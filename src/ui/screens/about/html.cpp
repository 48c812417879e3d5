/*
 * Shows simple HTML as a column of headings, paragraphs and rules, each text block with its own
 * QTextLayout, painted and hit-tested by hand. The constructor parses the source once and fixes
 * texts, colours and the list of links; layoutAt() then stacks the blocks for a width. Height
 * queries may leave the blocks laid out for another width, so code that reads positions first
 * calls layoutAt(width()). Mouse and keyboard name a link by its block and run, and both end in
 * openLink(), which decides what may open.
 */
#include "ui/screens/about/html.h"

#include "core/error.h"
#include "core/html.h"
#include "core/platform/services.h"
#include "ui/theme/theme.h"
#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTextCharFormat>
#include <QUrl>
#include <algorithm>

namespace kirondo::ui {
namespace {

constexpr qreal kRunPx = 14;
// 14 * 1.6 gives 22.4 pixels for each paragraph line, unless the font itself needs more.
constexpr qreal kRunLineBox = kRunPx * 1.6; // line height 1.6
constexpr int kParagraphBelow = 8;
constexpr qreal kHeadingPx = 22;
constexpr int kHeadingAbove = 4;
constexpr int kHeadingBelow = 8;
constexpr int kRuleAround = 16;

QColor runColor(bool dark) { return dark ? QColor(0xC8, 0xC8, 0xCC) : QColor(0x3A, 0x3A, 0x3C); }

// Line breaks of the source stay line breaks; QTextLayout breaks only at the
// Unicode line separator.
QString layoutText(const QString &s) {
    QString out = s;
    // The pair goes first; otherwise "a\r\nb" would end up with two breaks instead of one.
    out.replace(u"\r\n"_qs, u"\n"_qs);
    out.replace(u'\r', u'\n');
    out.replace(u'\n', QChar::LineSeparator);
    return out;
}

} // namespace

// One heading, paragraph or rule with its finished layout. QTextLayout cannot be copied, so blocks
// are held by unique_ptr.
struct Html::Block {
    BlockKind kind;
    QList<Run> runs;
    // Counted in the text after layoutText(), which can be shorter than the run's own text. Runs
    // "ab" and "cde" give starts 0, 2 and lengths 2, 3.
    QList<int> starts, lengths; // each run's place in the laid-out text
    QTextLayout layout;
    // Whole pixels, so rules and text baselines stay crisp.
    qreal top = 0;    // of the block, in widget coordinates
    qreal height = 0; // of the block, spacing included
    // Distance from the block's top to the layout's y = 0; whoever turns line positions into
    // widget coordinates must add both.
    qreal textTop = 0;

    // Lays the text out at `width` from y = 0; gives its height.
    qreal layOut(int width) {
        if (kind == BlockKind::rule) return 0;
        const bool runs = kind == BlockKind::paragraph;
        qreal y = 0;
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(width);
            // Paragraph lines are 1.6 times the font size high; the extra
            // leading is shared above and below the glyphs.
            const qreal box = runs ? qMax(kRunLineBox, line.height()) : line.height();
            line.setPosition(QPointF(0, y + (box - line.height()) / 2));
            y += box;
        }
        layout.endLayout();
        return y;
    }

    // Must stay the same rule as in layOut(), or runAt() would look for lines in the wrong places.
    qreal lineBox(const QTextLine &line) const {
        return kind == BlockKind::paragraph ? qMax(kRunLineBox, line.height()) : line.height();
    }
};

// Colours go into the formats here and are not looked up again, so a change of brightness needs a
// new widget.
Html::Html(const QString &html, bool dark, QWidget *parent)
    : QWidget(parent)
    , m_lineColor(lineColor(dark)) {
    setMouseTracking(true);
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);

    const QFont runFont = styleFont(kRunPx, 400);
    const QFont headingFont = styleFont(kHeadingPx, 700);
    QTextOption wrap;
    // A word wider than the column, such as a long address, is broken instead of running out of
    // it.
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);

    const auto addText = [&](BlockKind kind, QList<Run> runs) {
        auto b = std::make_unique<Block>();
        b->kind = kind;
        b->runs = std::move(runs);
        QString text;
        QList<QTextLayout::FormatRange> formats;
        for (const auto &r : b->runs) {
            const QString t = layoutText(r.text);
            QTextCharFormat f;
            if (kind == BlockKind::heading) {
                f.setForeground(textColor(dark));
            } else if (r.link) {
                f.setForeground(accent());
                f.setFontUnderline(true);
            } else {
                f.setForeground(runColor(dark));
            }
            // Taken before the run is appended, so the old length of the text is where this run
            // begins.
            b->starts.append(int(text.size()));
            b->lengths.append(int(t.size()));
            formats.append({int(text.size()), int(t.size()), f});
            text += t;
        }
        b->layout.setText(text);
        b->layout.setFont(kind == BlockKind::heading ? headingFont : runFont);
        b->layout.setTextOption(wrap);
        b->layout.setFormats(formats);
        b->layout.setCacheEnabled(true);
        m_blocks.push_back(std::move(b));
    };

    // Parsed again at every build; the parse is linear and the text small.
    QList<Run> paragraph;
    // Text and links in a row gather in one paragraph until a heading, a rule or the end closes
    // it. Text, link, text, rule becomes a paragraph of three runs and then a rule. The exchange
    // leaves the list empty for the next paragraph.
    const auto flush = [&] {
        if (paragraph.isEmpty()) return;
        addText(BlockKind::paragraph, std::exchange(paragraph, {}));
    };
    for (const auto &seg : kirondo::detail::parse(html)) {
        if (seg.kind == u"hr") {
            flush();
            auto b = std::make_unique<Block>();
            b->kind = BlockKind::rule;
            m_blocks.push_back(std::move(b));
        } else if (seg.kind == u"h") {
            flush();
            addText(BlockKind::heading, {Run{seg.text, {}, false}});
        } else if (seg.kind == u"a") {
            paragraph.append(Run{seg.text, seg.href, true});
        } else {
            paragraph.append(Run{seg.text, {}, false});
        }
    }
    flush();

    QStringList spoken;
    // The accessible name takes at most 200 blocks, which limits its length for long texts.
    for (int i = 0; i < blockCount() && i < 200; ++i)
        spoken << blockText(i);
    m_textName = spoken.join(u'\n');
    setAccessibleName(m_textName);

    // Collected in reading order, which is the order Tab follows; m_focusLink is an index into
    // this list. A link without text is left out, as it has no rectangle to show focus on.
    for (int bi = 0; bi < blockCount(); ++bi) {
        const Block &b = *m_blocks[size_t(bi)];
        for (int r = 0; r < b.runs.size(); ++r)
            if (b.runs[r].link && b.lengths[r] > 0) m_links.emplace_back(bi, r);
    }
    // Only Tab reaches the links; a click keeps working as before and does
    // not move the focus here.
    if (!m_links.empty()) setFocusPolicy(Qt::TabFocus);
}

Html::~Html() = default;

Html::BlockKind Html::blockKind(int block) const { return m_blocks.at(block)->kind; }
const QList<Html::Run> &Html::blockRuns(int block) const { return m_blocks.at(block)->runs; }

QString Html::blockText(int block) const {
    QString s;
    for (const auto &r : m_blocks.at(block)->runs)
        s += r.text;
    return s;
}

// Remembers just the last width, because the blocks can hold line positions for one width at a
// time. Text heights are rounded up per block: a heading with 29.3 of text takes 4 + 30 + 8 = 42,
// so the next block starts at a whole pixel.
int Html::layoutAt(int width) const {
    width = qMax(width, 1);
    if (m_layoutWidth == width) return m_layoutHeight;
    qreal y = 0;
    for (const auto &b : m_blocks) {
        b->top = y;
        switch (b->kind) {
        case BlockKind::rule:
            b->textTop = 0;
            b->height = kRuleAround + 1 + kRuleAround;
            break;
        case BlockKind::heading:
            b->textTop = kHeadingAbove;
            b->height = kHeadingAbove + qCeil(b->layOut(width)) + kHeadingBelow;
            break;
        case BlockKind::paragraph:
            b->textTop = 0;
            b->height = qCeil(b->layOut(width)) + kParagraphBelow;
            break;
        }
        y += b->height;
    }
    m_layoutWidth = width;
    m_layoutHeight = qCeil(y);
    return m_layoutHeight;
}

int Html::heightForWidth(int width) const {
    // Layouts probe several widths; the blocks never change, so neither does
    // the height of a width once known.
    width = qMax(width, 1);
    // A known width returns without touching the layouts, which may then still belong to a
    // different width.
    if (const auto it = m_heights.constFind(width); it != m_heights.cend()) return *it;
    const int h = layoutAt(width);
    // Dragging a window edge passes through many widths, so the store is emptied at 16 entries to
    // stay small.
    if (m_heights.size() >= 16) m_heights.clear();
    m_heights.insert(width, h);
    return h;
}

QSize Html::sizeHint() const {
    // Before the first resize it assumes 704, the text width about_view.cpp gives at its widest:
    // 760 - 2 * 28.
    const int w = width() > 0 ? width() : 704;
    return {w, heightForWidth(w)};
}

QRect Html::blockRect(int block) const {
    layoutAt(width());
    const auto &b = m_blocks.at(block);
    return QRectF(0, b->top, width(), b->height).toAlignedRect();
}

void Html::resizeEvent(QResizeEvent *) {
    // Often the parent has just asked for the height at this very width, and then nothing is left
    // to do.
    if (m_layoutWidth != qMax(width(), 1)) {
        layoutAt(width());
        updateGeometry();
    }
}

QList<QRect> Html::runRects(int block, int run) const {
    layoutAt(width());
    const Block &b = *m_blocks.at(block);
    QList<QRect> out;
    if (run < 0 || run >= b.runs.size() || b.lengths[run] == 0) return out;
    const int start = b.starts[run], end = start + b.lengths[run];
    for (int i = 0; i < b.layout.lineCount(); ++i) {
        const QTextLine line = b.layout.lineAt(i);
        const int from = qMax(start, line.textStart());
        const int to = qMin(end, line.textStart() + line.textLength());
        if (from >= to) continue;
        const qreal x1 = line.cursorToX(from), x2 = line.cursorToX(to);
        const qreal top = b.top + b.textTop + line.y();
        // In right-to-left text the later cursor position lies further left, so the two x values
        // are put in order.
        out << QRectF(QPointF(qMin(x1, x2), top), QPointF(qMax(x1, x2), top + line.height())).toAlignedRect();
    }
    return out;
}

std::pair<int, int> Html::focusedLink() const {
    // m_focusLink may outlive the focus while another window or a popup has it; callers then still
    // get "none".
    if (m_focusLink < 0 || !hasFocus()) return {-1, -1};
    return m_links[size_t(m_focusLink)];
}

QRect Html::focusedLinkRect() const {
    if (m_focusLink < 0) return {};
    const auto [block, run] = m_links[size_t(m_focusLink)];
    QRect r;
    for (const QRect &line : runRects(block, run))
        r |= line;
    return r.adjusted(-3, -3, 3, 3);
}

void Html::setFocusedLink(int index) {
    // Must be taken before m_focusLink changes, or the old ring would stay on screen. Both areas
    // are widened to cover the ring's pen.
    const QRect before = focusedLinkRect();
    m_focusLink = index;
    const QRect after = focusedLinkRect();
    update(before.adjusted(-2, -2, 2, 2));
    update(after.adjusted(-2, -2, 2, 2));
    if (index >= 0) {
        const auto [block, run] = m_links[size_t(index)];
        // To assistive tools the whole widget is one object, so its name is switched to the
        // current link and back to the full text when no link is chosen.
        setAccessibleName(u"Verweis: "_qs + m_blocks[size_t(block)]->runs[run].text);
        if (hasFocus()) emit linkFocused(after);
    } else {
        setAccessibleName(m_textName);
    }
    if (hasFocus() && QAccessible::isActive()) {
        // Moving between links does not change the focused widget, so Qt reports nothing by
        // itself; this event makes the new name known.
        QAccessibleEvent ev(this, QAccessible::Focus);
        QAccessible::updateAccessibility(&ev);
    }
}

void Html::focusInEvent(QFocusEvent *e) {
    QWidget::focusInEvent(e);
    if (m_links.empty()) return;
    // Coming in backwards starts at the last link: with three links, index 2. Tab starts at 0, and
    // so does any other reason when no link was remembered.
    if (e->reason() == Qt::BacktabFocusReason)
        setFocusedLink(int(m_links.size()) - 1);
    else if (e->reason() == Qt::TabFocusReason || m_focusLink < 0)
        setFocusedLink(0);
    else
        setFocusedLink(m_focusLink); // back from another window: same link
}

void Html::focusOutEvent(QFocusEvent *e) {
    QWidget::focusOutEvent(e);
    // Erases the ring even when the link is kept for the return, since painting shows it only with
    // focus.
    update(focusedLinkRect().adjusted(-2, -2, 2, 2));
    // Another window or a popup takes the focus only for a while: the same
    // link is focused again on return.
    if (e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason) setFocusedLink(-1);
}

// Qt calls this for Tab and Shift+Tab. With three links, Tab on index 1 goes to 2 and stays in the
// widget; from 2 the target 3 is out of range and the base class moves the focus on.
bool Html::focusNextPrevChild(bool next) {
    if (hasFocus() && m_focusLink >= 0) {
        const int to = m_focusLink + (next ? 1 : -1);
        if (to >= 0 && to < int(m_links.size())) {
            setFocusedLink(to);
            return true;
        }
    }
    // Past the first or last link: the focus leaves for the neighbours.
    const bool moved = QWidget::focusNextPrevChild(next);
    if (hasFocus() && !m_links.empty()) // the only stop in the window: wrap
        setFocusedLink(next ? 0 : int(m_links.size()) - 1);
    return moved;
}

void Html::keyPressEvent(QKeyEvent *e) {
    // Enter on the number pad carries the keypad modifier, which would otherwise fail the test for
    // no modifiers.
    const auto mods = e->modifiers() & ~Qt::KeypadModifier;
    const bool activate =
        e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space;
    if (activate && mods == Qt::NoModifier && m_focusLink >= 0) {
        const auto [block, run] = m_links[size_t(m_focusLink)];
        // Same path as a click: only safe addresses open.
        openLink(m_blocks[size_t(block)]->runs[run].href);
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

QVariant Html::inputMethodQuery(Qt::InputMethodQuery query) const {
    // The scroll area brings this rectangle into view when the focus arrives,
    // rather than the top of the whole text.
    if (query == Qt::ImCursorRectangle && m_focusLink >= 0) return focusedLinkRect();
    return QWidget::inputMethodQuery(query);
}

void Html::paintEvent(QPaintEvent *e) {
    layoutAt(width());
    QPainter p(this);
    const QRect clip = e->rect();
    // Blocks above the repainted area are skipped by starting at the one its top edge falls in,
    // and the loop stops at the first block below it. A top edge in no block gives -1, so drawing
    // starts at 0.
    for (int i = qMax(0, blockAtY(clip.top())); i < blockCount(); ++i) {
        const auto &b = m_blocks[i];
        if (b->top > clip.bottom()) break;
        if (b->kind == BlockKind::rule)
            p.fillRect(QRectF(0, b->top + kRuleAround, width(), 1), m_lineColor);
        else
            b->layout.draw(&p, QPointF(0, b->top + b->textTop));
    }
    if (hasFocus() && m_focusLink >= 0) {
        const auto [block, run] = m_links[size_t(m_focusLink)];
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(accent(), 2));
        p.setBrush(Qt::NoBrush);
        // Kept inside the widget, or a link at the start of a line would lose
        // its left edge.
        const QRectF inside = QRectF(rect()).adjusted(1, 1, -1, -1);
        for (const QRect &r : runRects(block, run))
            p.drawRoundedRect(QRectF(r).adjusted(-2, -1, 2, 1).intersected(inside), 3, 3);
    }
}

// Relies on layoutAt() stacking the blocks without gaps and in rising order. With tops 0, 42 and
// 75, y = 50 finds 75 as the first greater top, so the answer is block 1. Above the first or below
// the last block it is -1.
int Html::blockAtY(qreal y) const {
    layoutAt(width());
    // Last block whose top is at or above y.
    const auto it = std::upper_bound(m_blocks.begin(), m_blocks.end(), y,
                                     [](qreal v, const std::unique_ptr<Block> &b) { return v < b->top; });
    if (it == m_blocks.begin()) return -1;
    const int i = int(it - m_blocks.begin()) - 1;
    return y < m_blocks[i]->top + m_blocks[i]->height ? i : -1;
}

std::pair<int, int> Html::runAt(const QPointF &pos) const {
    const int bi = blockAtY(pos.y());
    if (bi < 0 || m_blocks[bi]->kind == BlockKind::rule) return {-1, -1};
    const Block &b = *m_blocks[bi];
    const qreal y = pos.y() - b.top - b.textTop;
    for (int i = 0; i < b.layout.lineCount(); ++i) {
        const QTextLine line = b.layout.lineAt(i);
        const qreal box = b.lineBox(line);
        const qreal top = line.y() - (box - line.height()) / 2;
        if (y < top || y >= top + box) continue;
        // The blank space beside a line is no hit, so a link at the end of a line does not react
        // to the pointer far to its right.
        if (line.textLength() == 0 || pos.x() < line.x() || pos.x() > line.x() + line.naturalTextWidth())
            return {-1, -1};
        int c = line.xToCursor(pos.x(), QTextLine::CursorOnCharacter);
        // Keeps the position on a character of this line; the right edge could otherwise give the
        // first character of the next one. The length is at least 1 here, so the bounds are in
        // order.
        c = qBound(line.textStart(), c, line.textStart() + line.textLength() - 1);
        // An empty run shares its start with its neighbour but can never match, because its range
        // holds no position.
        for (int r = int(b.starts.size()) - 1; r >= 0; --r)
            if (b.starts[r] <= c && c < b.starts[r] + b.lengths[r]) return {bi, r};
        return {-1, -1};
    }
    return {-1, -1};
}

std::pair<int, int> Html::linkAt(const QPointF &pos) const {
    const auto hit = runAt(pos);
    if (hit.first < 0 || !m_blocks[hit.first]->runs[hit.second].link) return {-1, -1};
    return hit;
}

// Gives the middle of the run's first character, not of the whole run. The point thus lies on its
// text even when the run wraps over several lines. An empty or unknown run, or one without a line,
// gives the null point.
QPoint Html::runCenter(int block, int run) const {
    layoutAt(width());
    const Block &b = *m_blocks.at(block);
    if (run < 0 || run >= b.runs.size() || b.lengths[run] == 0) return {};
    const int pos = b.starts[run];
    const QTextLine line = b.layout.lineForTextPosition(pos);
    if (!line.isValid()) return {};
    const qreal x1 = line.cursorToX(pos), x2 = line.cursorToX(pos + 1);
    return QPointF((x1 + x2) / 2, b.top + b.textTop + line.y() + line.height() / 2).toPoint();
}

void Html::mouseMoveEvent(QMouseEvent *e) {
    // Works without a pressed button because the constructor turns mouse tracking on.
    if (linkAt(e->position()).first >= 0)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    QWidget::mouseMoveEvent(e);
}

void Html::leaveEvent(QEvent *e) {
    unsetCursor();
    QWidget::leaveEvent(e);
}

void Html::mousePressEvent(QMouseEvent *e) {
    // A press on a link is not passed to the base class, which would ignore it and hand it to the
    // parent; keeping it makes the release arrive here.
    m_pressed = e->button() == Qt::LeftButton ? linkAt(e->position()) : std::pair{-1, -1};
    if (m_pressed.first < 0) QWidget::mousePressEvent(e);
}

void Html::mouseReleaseEvent(QMouseEvent *e) {
    // Cleared at every release, whatever its outcome, so an old press cannot pair with a later
    // one.
    const auto pressed = std::exchange(m_pressed, {-1, -1});
    // A click is press and release on the same link.
    if (pressed.first >= 0 && e->button() == Qt::LeftButton && linkAt(e->position()) == pressed) {
        openLink(m_blocks[pressed.first]->runs[pressed.second].href);
        return;
    }
    QWidget::mouseReleaseEvent(e);
}

// False means the address was refused; true means it was handed on, even if opening then failed.
bool Html::openLink(const QString &href) {
    if (href.isEmpty()) return false;
    const QUrl url(href, QUrl::StrictMode);
    if (!url.isValid()) return false;
    // Addresses come from the network: only web pages and mail open, never
    // files, scripts or other applications' schemes.
    const QString scheme = url.scheme().toLower();
    // A relative address such as "page.html" has no scheme and is refused, as is a web address
    // without a host or a mail address without a recipient.
    const bool web = (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
    const bool mail = scheme == u"mailto" && !url.path().isEmpty();
    if (!web && !mail) return false;
    try {
        platform::urlOpener().open(url);
    } catch (...) {
        // This runs inside Qt's mouse and key handlers, and an exception must not leave those.
        logCaught("opening a link of the About page");
        // Nothing is shown either way.
    }
    return true;
}

} // namespace kirondo::ui
