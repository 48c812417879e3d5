/*
 * Draws the download button and runs its popup menu of qualities. Opening builds a layer over the
 * section's overlay, with a shadowed panel and one row per choice inside it; picking a row closes
 * the menu first and then passes the choice to the owner's callback. The pointer to that layer is
 * the only record of whether the menu is open, so the toggle, the accessible state and the event
 * filter all read it. While the menu is open, the button filters events of the rows, the overlay
 * and its own ancestors, to handle keys and to keep the panel below the button.
 */
#include "ui/screens/detail/download_menu_button.h"

#include "core/download_manager.h"
#include "ui/controls/buttons.h"
#include "ui/navigation/section_nav.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme.h"
#include "ui/widgets/thin_scroll_bar.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>
#include <vector>

namespace kirondo::ui::detail {

namespace {

constexpr int kPanelMinWidth = 150;
// Longer labels do not widen the panel past this; MenuRow cuts them with an ellipsis instead.
constexpr int kPanelMaxWidth = 300;
constexpr int kPanelGap = 4;    // below the button
constexpr int kListPadding = 4; // above and below the rows
constexpr int kRadius = 8;
// Room around the panel for its shadow.
constexpr int kShadowSide = 12;
constexpr int kShadowTop = 10;
// More room than at the top because the shadow layers are all shifted downwards.
constexpr int kShadowBottom = 16;

// Measuring, eliding and painting must use the same font, or the cut label would not fit the space
// computed for it.
QFont rowFont() { return styleFont(13, 400); }

// One blur pass over the alpha of a premultiplied black image: a box of
// 2r+1 along one axis. Three passes of each axis come close to a Gaussian.
void boxBlurAlpha(QImage &img, int r, bool horizontal) {
    if (r <= 0) return;
    const int w = img.width(), h = img.height();
    const int outer = horizontal ? h : w, inner = horizontal ? w : h;
    // The blur writes back into the image, so the line is copied first; otherwise later pixels
    // would average values that are already blurred.
    std::vector<int> line(inner);
    const int window = 2 * r + 1;
    for (int o = 0; o < outer; ++o) {
        auto at = [&](int i) -> QRgb & {
            // Horizontal passes walk along row o, vertical ones down column o, so one loop serves
            // both axes.
            return horizontal ? reinterpret_cast<QRgb *>(img.scanLine(o))[i]
                              : reinterpret_cast<QRgb *>(img.scanLine(i))[o];
        };
        for (int i = 0; i < inner; ++i)
            line[i] = qAlpha(at(i));
        // Running sum of the window, so the cost per pixel does not grow with r. Pixels beyond the
        // edge count as transparent. With r = 1 the alphas 0, 255, 255, 0 become 85, 170, 170, 85.
        int sum = 0;
        for (int i = -r; i <= r; ++i)
            sum += (i >= 0 && i < inner) ? line[i] : 0;
        for (int i = 0; i < inner; ++i) {
            // Black stays valid premultiplied colour at any alpha, so only the alpha needs
            // computing.
            at(i) = qRgba(0, 0, 0, sum / window);
            const int out = i - r, in = i + r + 1;
            if (out >= 0) sum -= line[out];
            if (in < inner) sum += line[in];
        }
    }
}

// One shadow: alpha is its opacity from 0 to 1, dy its shift downwards, and spread grows the
// panel's outline on every side, or shrinks it when negative.
struct ShadowLayer {
    qreal alpha;
    qreal dy;
    qreal blur;
    qreal spread;
};

// black 20 % (2 down, blur 4, spread -1), 14 % (4 down, blur 5), 12 % (1 down, blur 10)
const ShadowLayer kShadow[] = {{0.20, 2, 4, -1}, {0.14, 4, 5, 0}, {0.12, 1, 10, 0}};

// Renders the shadows of a panel lying at the given rectangle in an image of the given size. Each
// layer is drawn as a solid rounded rectangle, blurred on its own and then composed over the
// previous ones, since each has its own blur width.
QImage shadowImage(QSize size, const QRectF &panel) {
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter composed(&out);
    for (const auto &l : kShadow) {
        QImage layer(size, QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        {
            // The inner block ends this painter before the blur writes to the layer's pixels
            // directly.
            QPainter p(&layer);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, int(std::lround(l.alpha * 255))));
            const QRectF r = panel.adjusted(-l.spread, -l.spread, l.spread, l.spread).translated(0, l.dy);
            // The corner radius follows the spread, so the outline stays parallel to the panel: a
            // spread of -1 gives radius 7.
            p.drawRoundedRect(r, kRadius + l.spread, kRadius + l.spread);
        }
        // Blur radius as a Gaussian sigma, then three box passes of matching width.
        const qreal sigma = l.blur * 0.57735 + 0.5;
        // Three boxes of width 2r+1 have a combined variance of ((2r+1)² - 1) / 4; setting that
        // equal to sigma² and solving gives r. Blur 4 means sigma 2.81 and r = 2, blur 10 means
        // sigma 6.27 and r = 6.
        const int r = int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2));
        for (int pass = 0; pass < 3; ++pass) {
            boxBlurAlpha(layer, r, true);
            boxBlurAlpha(layer, r, false);
        }
        composed.drawImage(0, 0, layer);
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------- MenuRow

MenuRow::MenuRow(const QString &label, bool dark, std::function<void()> onTap, QWidget *parent)
    : Pressable(QAccessible::MenuItem, std::move(onTap), parent)
    , m_label(label)
    , m_dark(dark) {
    // Rows fill the panel's width but keep their height, so spare height in the list does not
    // stretch them.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(label);
}

// Left margin 10, glyph 14, gap 8, label, right margin 10: a label 90 wide asks for 132.
// shownLabel() and paintEvent() repeat these figures and must change with them.
QSize MenuRow::sizeHint() const {
    const QFontMetrics fm(rowFont());
    return {10 + 14 + 8 + fm.horizontalAdvance(m_label) + 10, 7 + std::max(16, fm.height()) + 7};
}

// Leaves the label out, so a row can become narrower than its text, which is then elided rather
// than widening the list.
QSize MenuRow::minimumSizeHint() const { return {10 + 14 + 8 + 10, sizeHint().height()}; }

QString MenuRow::shownLabel() const {
    // A row 298 wide leaves 256 for the text; the lower bound of 0 covers rows narrower than the
    // fixed parts.
    return QFontMetrics(rowFont()).elidedText(m_label, Qt::ElideRight,
                                              std::max(0, width() - 10 - 14 - 8 - 10));
}

void MenuRow::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Pointer and keyboard share one highlight. On the accent fill, glyph and text are white in
    // both themes.
    const bool lit = hovered() || focusRingShown();
    if (lit) p.fillRect(rect(), accent());
    const QColor glyph = lit ? QColor(Qt::white) : accent();
    const QColor text = lit ? QColor(Qt::white) : (m_dark ? QColor(Qt::white) : QColor(0x1A, 0x1A, 0x1A));
    paintIcon(p, QRectF(10, (height() - 14) / 2.0, 14, 14), QStringLiteral("download"), 14, glyph);
    p.setFont(rowFont());
    p.setPen(text);
    p.drawText(QRect(10 + 14 + 8, 0, width() - 10 - 14 - 8 - 10, height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownLabel());
}

// -------------------------------------------------------------- DownloadMenuPanel

// The panel with its shadow; the widget extends beyond the visible panel by
// the shadow's room, and clicks on that room count as outside.
class DownloadMenuPanel : public QWidget, public Accessible {
public:
    DownloadMenuPanel(bool dark, std::function<void()> onOutside, QWidget *parent)
        : QWidget(parent)
        , m_dark(dark)
        , m_onOutside(std::move(onOutside)) {
        setObjectName(QStringLiteral("downloadMenuPanel"));
        setAccessibleName(QStringLiteral("Herunterladen"));
        m_list = new QScrollArea(this);
        m_list->setObjectName(QStringLiteral("downloadMenuList"));
        m_list->setFrameShape(QFrame::NoFrame);
        m_list->setWidgetResizable(true);
        // The panel paints the background itself, so the viewport must not cover it.
        m_list->viewport()->setAutoFillBackground(false);
        applyThinScrollBar(m_list);
        auto *col = new QWidget;
        m_rows = new QVBoxLayout(col);
        m_rows->setContentsMargins(0, 0, 0, 0);
        m_rows->setSpacing(0);
        m_list->setWidget(col);
        // setWidget turns filling on, which would paint the rows in the page colour.
        col->setAutoFillBackground(false);
    }

    QAccessible::Role accessibleRole() const override { return QAccessible::PopupMenu; }
    // The visible panel inside the widget. place() adds the same margins when it sets the
    // geometry: a panel of 200 by 100 needs a widget of 224 by 126.
    QRect panelRect() const { return rect().adjusted(kShadowSide, kShadowTop, -kShadowSide, -kShadowBottom); }
    QScrollArea *list() const { return m_list; }
    void addRow(MenuRow *row) { m_rows->addWidget(row); }
    // Full height of all rows, even when the list is shorter and scrolls; place() starts from this
    // figure.
    int rowsHeight() const { return m_rows->sizeHint().height(); }

protected:
    void resizeEvent(QResizeEvent *) override {
        const QRect panel = panelRect();
        // Inside the border, with the list's padding above and below.
        m_list->setGeometry(panel.adjusted(1, kListPadding, -1, -kListPadding));
        // Dropping the image makes the next paint render it again; other repaints reuse it, as
        // blurring is costly.
        m_shadow = QImage();
    }
    void paintEvent(QPaintEvent *) override {
        if (m_shadow.size() != size()) m_shadow = shadowImage(size(), panelRect());
        QPainter p(this);
        p.drawImage(0, 0, m_shadow);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(m_dark ? QColor(0x3A, 0x3A, 0x3A) : QColor(0xD4, 0xD4, 0xD8), 1));
        p.setBrush(m_dark ? QColor(0x2A, 0x2A, 0x2C) : QColor(Qt::white));
        // The half-pixel inset centres the 1-wide border line on whole pixels, keeping it sharp.
        p.drawRoundedRect(QRectF(panelRect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    }
    void mousePressEvent(QMouseEvent *e) override {
        // Accepted even on the panel's padding, since an ignored press would go on to the layer
        // below and close the menu.
        e->accept();
        if (!panelRect().contains(e->position().toPoint()) && m_onOutside) m_onOutside();
    }

private:
    bool m_dark;
    std::function<void()> m_onOutside;
    QScrollArea *m_list;
    QVBoxLayout *m_rows;
    QImage m_shadow;
};

// -------------------------------------------------------------- DownloadMenuLayer

// Fills the overlay and takes every click that misses the panel.
class DownloadMenuLayer : public QWidget {
public:
    DownloadMenuLayer(std::function<void()> onClose, QWidget *overlay)
        : QWidget(overlay)
        , m_onClose(std::move(onClose)) {
        setObjectName(QStringLiteral("downloadMenuLayer"));
        // Covers the overlay as it is now; later resizes are followed by
        // DownloadMenuButton::eventFilter().
        setGeometry(overlay->rect());
    }
    DownloadMenuPanel *panel() const { return m_panel; }
    void setPanel(DownloadMenuPanel *panel) { m_panel = panel; }

protected:
    void mousePressEvent(QMouseEvent *e) override {
        e->accept();
        if (m_onClose) m_onClose();
    }
    void mouseReleaseEvent(QMouseEvent *e) override { e->accept(); }
    // Wheel turns the list does not use end here instead of travelling on to the parent widgets.
    void wheelEvent(QWheelEvent *e) override { e->accept(); }

private:
    std::function<void()> m_onClose;
    DownloadMenuPanel *m_panel = nullptr;
};

// ------------------------------------------------------ ExpandButton

// "Herunterladen": tells assistive technology that it opens a menu and whether
// the menu is open.
class ExpandButton : public PushButton, public Accessible {
public:
    ExpandButton(std::function<bool()> isOpen, QWidget *parent)
        : PushButton(parent)
        , m_isOpen(std::move(isOpen)) {
        installAccessibleFactory();
    }
    QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
    void addAccessibleState(QAccessible::State &s) const override {
        s.expandable = true;
        s.hasPopup = true;
        // Asked afresh on each query, so the reported state cannot differ from the menu's real
        // one.
        s.expanded = m_isOpen();
        s.collapsed = !s.expanded;
    }
    bool accessiblePressable() const override { return true; }
    // Goes through click(), so assistive technology takes the same path as the mouse and ends in
    // _toggle().
    void accessiblePress() override { click(); }

private:
    std::function<bool()> m_isOpen;
};

// ------------------------------------------------------ DownloadMenuButton

DownloadMenuButton::DownloadMenuButton(QList<Quality> choices, std::function<void(const Quality &)> onSelect,
                                       QWidget *parent)
    : QWidget(parent)
    , m_choices(std::move(choices))
    , m_onSelect(std::move(onSelect)) {
    setObjectName(QStringLiteral("downloadMenuButton"));
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    // The chevron goes after the text: right-to-left puts the icon on the right.
    auto *b = makePrimary(
        new ExpandButton([this] { return isOpen(); }, this), QStringLiteral("Herunterladen"),
        [this] { _toggle(); }, QStringLiteral("expand_more"));
    b->setAccessibleName(QStringLiteral("Herunterladen"));
    b->setIconSize(QSize(12, 12));
    b->setLayoutDirection(Qt::RightToLeft);
    m_button = b;
    lay->addWidget(b);
    // Moves of the button itself reach the panel through these events.
    b->installEventFilter(this);
}

DownloadMenuButton::~DownloadMenuButton() {
    // Disposal removes the open menu without touching this button again.
    watchAnchor(false);
    // The menu is a child of the overlay and would outlive this button, while its callbacks point
    // back here. _close() is not used because it would move focus to the button and announce a
    // state change.
    if (m_menu) {
        m_menu->hide();
        m_menu->deleteLater();
    }
}

DownloadMenuPanel *DownloadMenuButton::panel() const {
    // The cast holds because _open() alone fills m_menu, always with a DownloadMenuLayer.
    return m_menu ? static_cast<DownloadMenuLayer *>(m_menu.data())->panel() : nullptr;
}
QWidget *DownloadMenuButton::menuLayer() const { return m_menu; }
QWidget *DownloadMenuButton::menuPanel() const { return panel(); }
QScrollArea *DownloadMenuButton::menuList() const { return panel() ? panel()->list() : nullptr; }

QList<MenuRow *> DownloadMenuButton::rows() const {
    if (!panel()) return {};
    // Children come in the order they were added, which is the order on screen; the arrow keys
    // rely on it.
    return panel()->list()->widget()->findChildren<MenuRow *>(QString(), Qt::FindDirectChildrenOnly);
}

void DownloadMenuButton::_toggle() {
    if (m_menu)
        _close();
    else
        _open();
}

void DownloadMenuButton::_open() {
    if (m_menu) return;
    auto *nav = SectionNav::of(this);
    if (!nav) return; // not on a page stack: nowhere to show the menu
    const bool d = dark();
    auto *layer = new DownloadMenuLayer([this] { _close(); }, nav->overlay());
    layer->setPanel(new DownloadMenuPanel(
        d, [this] { _close(); }, layer));
    MenuRow *first = nullptr;
    // Looked up as the menu opens: ffmpeg may have come or gone since.
    const bool noStreams = DownloadManager::instance().streamProgram().isEmpty();
    for (const auto &choice : std::as_const(m_choices)) {
        // Only stream addresses need the program. Such a row is marked but can still be picked.
        const bool missing = noStreams && DownloadManager::isStreamAddress(choice.second);
        QString label = choice.first;
        if (const QString note = m_notes.value(choice.second); !note.isEmpty())
            label += QStringLiteral(" \u00B7 ") + note;
        if (missing) label += QStringLiteral(" – ffmpeg fehlt");
        auto *row = new MenuRow(label, d, [this, choice] {
            // The row is deleted later, so this callback and its copy of the choice survive
            // _close(). The button itself may be gone after the focus change, hence the guarded
            // pointer.
            QPointer<DownloadMenuButton> self(this);
            _close();
            if (self && m_onSelect) m_onSelect(choice);
        });
        row->installEventFilter(this);
        layer->panel()->addRow(row);
        if (!first) first = row;
    }
    // Set before the filters go in and before place(), as both do nothing without it.
    m_menu = layer;
    nav->overlay()->installEventFilter(this);
    // The menu lies in the overlay, not in the screen, so it has to be closed when the screen
    // holding this button is removed. With the layer as context, the connection ends with the
    // menu.
    connect(nav, &SectionNav::screenRemoved, layer, [this](QWidget *screen) {
        if (screen && (screen == this || screen->isAncestorOf(this))) _close();
    });
    watchAnchor(true);
    // Positioned before it is shown, so the panel does not appear in the wrong place first.
    place();
    layer->show();
    layer->raise();
    if (first) first->setFocus(Qt::PopupFocusReason);
    QAccessible::State changed;
    // Names the flag that changed, not its new value, so _close() sets it to true as well.
    changed.expanded = true;
    announceState(m_button, changed);
}

void DownloadMenuButton::_close() {
    watchAnchor(false);
    if (!m_menu) return;
    // Focus inside the menu would be lost with it; it goes back to the button.
    QWidget *focus = QApplication::focusWidget();
    // No focus at all counts as focus in the menu. Focus that has already moved elsewhere is left
    // there.
    const bool hadFocus = !focus || m_menu->isAncestorOf(focus);
    if (auto *overlay = m_menu->parentWidget()) overlay->removeEventFilter(this);
    // Deleted later: the click that closes the menu may be running inside it.
    QWidget *menu = m_menu;
    // Cleared before focus moves and the layer hides, so events from those steps find the menu
    // closed, and a nested _close() returns early.
    m_menu = nullptr;
    if (hadFocus && m_button->isVisible()) m_button->setFocus(Qt::PopupFocusReason);
    menu->hide();
    menu->deleteLater();
    QAccessible::State changed;
    changed.expanded = true;
    announceState(m_button, changed);
}

void DownloadMenuButton::watchAnchor(bool on) {
    // Old filters always go first, so repeated calls do not pile up. The guarded pointers skip
    // ancestors deleted in the meantime.
    for (auto &w : m_watched)
        if (w) w->removeEventFilter(this);
    m_watched.clear();
    if (!on) return;
    // The panel follows the button: any move or resize on the way up to the
    // window may shift it.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        w->installEventFilter(this);
        m_watched.append(w);
    }
}

bool DownloadMenuButton::eventFilter(QObject *o, QEvent *e) {
    if (m_menu && e->type() == QEvent::KeyPress && qobject_cast<MenuRow *>(o)) {
        // Arrows move between the qualities; Escape and Tab leave the menu.
        const auto rows = this->rows();
        const int i = int(rows.indexOf(static_cast<MenuRow *>(o)));
        const int n = int(rows.size());
        int to = -1;
        switch (static_cast<QKeyEvent *>(e)->key()) {
        case Qt::Key_Down:
            // Wraps around at both ends: with three rows, Down on index 2 gives 3 % 3 = 0, and Up
            // on index 0 gives (0 - 1 + 3) % 3 = 2.
            to = (i + 1) % n;
            break;
        case Qt::Key_Up:
            to = (i - 1 + n) % n;
            break;
        case Qt::Key_Home:
            to = 0;
            break;
        case Qt::Key_End:
            to = n - 1;
            break;
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            _close();
            // The key is consumed, so Tab only closes the menu and does not also move focus past
            // the button.
            return true;
        default:
            // Other keys, such as Return and Space, go on to the row itself.
            return QWidget::eventFilter(o, e);
        }
        if (i >= 0 && to >= 0) {
            rows[to]->setFocus(Qt::OtherFocusReason);
            // A long list may have the newly focused row scrolled out of sight.
            if (auto *list = menuList()) list->ensureWidgetVisible(rows[to], 0, 0);
        }
        return true;
    }
    if (m_menu && o != m_menu) {
        const auto t = e->type();
        if (t == QEvent::Move || t == QEvent::Resize || t == QEvent::LayoutRequest) {
            // The layer takes the overlay's new size before place() runs, because place() measures
            // the free room from the layer.
            if (o == m_menu->parentWidget() && t == QEvent::Resize)
                m_menu->setGeometry(m_menu->parentWidget()->rect());
            place();
        }
    }
    // Geometry events are only observed here; the watched widgets still receive them.
    return QWidget::eventFilter(o, e);
}

// Computes the panel's geometry from the button's current position; does nothing while the menu is
// closed, so any event may trigger it.
void DownloadMenuButton::place() {
    auto *panel = this->panel();
    if (!panel) return;
    auto *layer = m_menu.data();
    // The layer is not an ancestor of the button, so the point below the button's left corner is
    // mapped through the window they share.
    const QPoint anchor = m_button->mapTo(window(), QPoint(0, m_button->height()));
    const QPoint topLeft = layer->mapFrom(window(), anchor) + QPoint(0, kPanelGap);
    // As wide as allowed while there is room, never below 150 or above 300.
    const int room = layer->width() - topLeft.x() - 8;
    // With the button's left edge at 200 in a layer 400 wide, room is 192 and so is the panel. A
    // room of 100 still gives 150.
    const int width = std::clamp(room, kPanelMinWidth, kPanelMaxWidth);
    // As high as the rows, at most half the window, and not past the section's bottom.
    int height = panel->rowsHeight() + 2 * kListPadding + 2;
    height = std::min(height, window()->height() / 2);
    // Keeps 8 free at the bottom, but a button close to the edge still gets up to 40 of height.
    // Rows that do not fit are reached by scrolling.
    height = std::min(height, std::max(layer->height() - topLeft.y() - 8, 40));
    // Shifted up and left by the shadow's room, so the visible panel, not the widget, lines up
    // with the button.
    panel->setGeometry(topLeft.x() - kShadowSide, topLeft.y() - kShadowTop, width + 2 * kShadowSide,
                       height + kShadowTop + kShadowBottom);
}

} // namespace kirondo::ui::detail
