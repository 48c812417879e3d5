/*
 * Builds and paints the column on the left: the search field, the section rows and the three theme
 * buttons. Row presses and submitted searches leave through the callbacks given to Sidebar, and
 * the mark moves only when setSelected() is called, not by the press itself. Rows and buttons
 * paint from their own state and the current theme, so listeners for brightness, theme and
 * downloads mostly just refresh them. The rows' order carries meaning, since a row's index is the
 * section number handed to the callback.
 */
#include "ui/shell/sidebar.h"
#include "ui/theme/toolkit_style.h"

#include "core/download_manager.h"
#include "ui/theme/icons.h"
#include "ui/theme/listen.h"
#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace kirondo::ui::detail {

namespace {
// Shared by all theme buttons; with 0 or less, refresh() sets the new colours at once.
int g_themeAnimMs = 150;
} // namespace

// ---- NavItem ----

NavItem::NavItem(const QString &icon, const QString &label, std::function<void()> onClick, QWidget *parent)
    : Pressable(QAccessible::ListItem, std::move(onClick), parent)
    , m_icon(icon)
    , m_label(label) {
    setFixedHeight(kHeight);
    setAccessibleName(label);
    // ClickFocus keeps an unselected row out of the Tab order, while the arrow keys can still
    // reach it through setFocus().
    setFocusPolicy(Qt::ClickFocus);
    listen(this, brightnessChanged(), [this] { update(); });
}

// Sidebar::setSelected() calls this on every row; thanks to the early return only the row losing
// the mark and the one gaining it announce a change.
void NavItem::setSelected(bool selected) {
    if (selected == m_selected) return;
    m_selected = selected;
    // The group's one Tab stop is its selected row.
    setFocusPolicy(selected ? Qt::StrongFocus : Qt::ClickFocus);
    // In Qt's state change events a set bit says which state changed, not its new value. The value
    // itself is reported by addAccessibleState().
    QAccessible::State changed;
    changed.selected = true;
    announceState(this, changed);
    update();
}

void NavItem::addAccessibleState(QAccessible::State &s) const {
    s.selectable = true;
    s.selected = m_selected;
}

// An empty badge removes the pill. The text also becomes the accessible description, so the name
// stays the plain label.
void NavItem::setBadge(const QString &badge) {
    if (badge == m_badge) return;
    m_badge = badge;
    setAccessibleDescription(badge);
    update();
}

// The pill is painted before the label because it decides how much width the label has left.
void NavItem::paintEvent(QPaintEvent *) {
    const bool d = dark();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 7, 7);
    if (m_selected)
        p.fillPath(box, accent());
    else if (hovered())
        p.fillPath(box, hoverFill(d));
    if (focusRingShown()) {
        // On the accent fill of the selected row the ring is drawn inside, in white.
        QPainterPath ring;
        ring.addRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
        p.setPen(QPen(m_selected ? QColor(Qt::white) : accent(), 1.5));
        p.drawPath(m_selected ? ring : box);
    }
    const int padL = 10;
    paintIcon(p, QRectF(padL, (height() - 15) / 2.0, 15, 15), m_icon, 15,
              m_selected ? QColor(Qt::white) : secondaryColor(d));
    int right = width() - 8;
    if (!m_badge.isEmpty()) {
        const QFont bf = styleFont(11, 600);
        // Six pixels of padding on each side and at least 20 in all: a number 7 wide would give 19
        // and is raised to 20, a circle at this height and radius, while one 14 wide gives 26.
        const int bw = qMax(20, QFontMetrics(bf).horizontalAdvance(m_badge) + 12);
        const QRectF pill(right - bw, (height() - 20) / 2.0, bw, 20);
        QPainterPath pp;
        pp.addRoundedRect(pill, 10, 10);
        // On the selected (accent) row the pill needs an edge to stay visible.
        p.fillPath(pp, accent());
        if (m_selected) {
            p.setPen(QPen(QColor(255, 255, 255, 160), 1));
            p.drawPath(pp);
        }
        p.setFont(bf);
        p.setPen(Qt::white);
        p.drawText(pill, Qt::AlignCenter, m_badge);
        // Leaves a gap of 6 before the pill. With a pill 20 wide the label ends at width() - 34
        // instead of width() - 8.
        right = int(pill.left()) - 6;
    }
    QFont f = styleFont(13, m_selected ? 600 : 400);
    p.setFont(f);
    p.setPen(m_selected ? QColor(Qt::white) : textColor(d));
    // The label starts at 34: 10 of padding, 15 for the icon and 9 of gap. Text too long for the
    // rest is elided.
    const QRect text(padL + 15 + 9, 0, right - (padL + 15 + 9), height());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetrics(f).elidedText(m_label, Qt::ElideRight, text.width()));
}

// Moves the focus among the rows, which findChildren() lists in the order they were created and so
// as shown. The ends do not wrap: Down on the last of six rows gives min(5, 6) = 5 and nothing
// moves. The key is accepted even then, so it does not travel on to the parents.
void NavItem::keyPressEvent(QKeyEvent *e) {
    const int k = e->key();
    if (e->modifiers() == Qt::NoModifier &&
        (k == Qt::Key_Up || k == Qt::Key_Down || k == Qt::Key_Home || k == Qt::Key_End)) {
        const auto rows = parentWidget()->findChildren<NavItem *>(Qt::FindDirectChildrenOnly);
        const int i = int(rows.indexOf(this));
        int to = i;
        if (k == Qt::Key_Up) to = std::max(0, i - 1);
        if (k == Qt::Key_Down) to = std::min(int(rows.size()) - 1, i + 1);
        if (k == Qt::Key_Home) to = 0;
        if (k == Qt::Key_End) to = int(rows.size()) - 1;
        if (to != i) rows[to]->setFocus(Qt::OtherFocusReason);
        e->accept();
        return;
    }
    Pressable::keyPressEvent(e);
}

NavGroup::NavGroup(QWidget *parent)
    : QWidget(parent) {
    installAccessibleFactory();
    setAccessibleName(QStringLiteral("Bereiche"));
}

// ---- ThemeBtn ----

void ThemeBtn::setAnimationMs(int ms) { g_themeAnimMs = ms; }

ThemeBtn::ThemeBtn(const QString &icon, const QString &label, AppTheme value, QWidget *parent)
    : Pressable(QAccessible::Button, {}, parent)
    , m_icon(icon)
    , m_value(value)
    , m_anim(new QVariantAnimation(this)) {
    setOnPress([this] { choose(); });
    setFixedSize(52, 30);
    setToolTip(label);
    setAccessibleName(label);
    // One animation drives both colours: its value runs from 0 to 1.
    m_anim->setStartValue(0.0);
    m_anim->setEndValue(1.0);
    // The first colours are taken directly, so a new button appears in its final state without a
    // fade.
    m_fill = targetFill();
    m_border = targetBorder();
    m_wasSelected = selected();
    // Each button hears of every theme change, and m_wasSelected lets only those whose checked
    // state flipped announce it. The colours are refreshed in either case.
    listen(this, kAppTheme(), [this] {
        if (selected() != m_wasSelected) {
            m_wasSelected = selected();
            QAccessible::State changed;
            changed.checked = true;
            announceState(this, changed);
        }
        refresh();
    });
    listen(this, brightnessChanged(), [this] { refresh(); });
}

// Being selected outranks hovering. The hover tint is white at alpha 20 in the dark and black at
// alpha 15 in the light.
QColor ThemeBtn::targetFill() const {
    if (selected()) return accent();
    if (hovered())
        return dark() ? QColor(255, 255, 255, qRound(0.08 * 255)) : QColor(0, 0, 0, qRound(0.06 * 255));
    return Qt::transparent;
}

QColor ThemeBtn::targetBorder() const { return selected() ? accent() : lineColor(dark()); }

namespace {
// Blends linearly from a at t = 0 to b at t = 1. Fading from transparent to opaque red passes
// through red at half opacity; without the replaced hue it would pass through a dark red, because
// Qt::transparent is black with alpha 0.
QColor mix(const QColor &a, const QColor &b, qreal t) {
    // Transparent ends keep the other end's hue so the fade does not go grey.
    QColor from = a.alpha() == 0 ? QColor(b.red(), b.green(), b.blue(), 0) : a;
    QColor to = b.alpha() == 0 ? QColor(a.red(), a.green(), a.blue(), 0) : b;
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t),
                            float(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
}
} // namespace

// Fades from the colours now on screen to the target ones. An interrupted fade continues from its
// blended colours without a jump, since m_fill and m_border hold the values last painted.
void ThemeBtn::refresh(bool animate) {
    const QColor fillTo = targetFill(), borderTo = targetBorder();
    m_anim->stop();
    // The handlers of the previous fade captured its end colours. Left connected, they would run
    // beside the new ones and write the old colours back.
    disconnect(m_anim, nullptr, this, nullptr);
    // A hidden button takes its colours at once, as nobody would see the fade.
    if (!animate || g_themeAnimMs <= 0 || !isVisible()) {
        m_fill = fillTo;
        m_border = borderTo;
        update();
        return;
    }
    const QColor fillFrom = m_fill, borderFrom = m_border;
    m_anim->setDuration(g_themeAnimMs);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [=, this](const QVariant &v) {
        const qreal t = v.toReal();
        m_fill = mix(fillFrom, fillTo, t);
        m_border = mix(borderFrom, borderTo, t);
        update();
    });
    connect(m_anim, &QVariantAnimation::finished, this, [=, this] {
        // Stores the exact targets: for a transparent target mix() ends with the old hue at alpha
        // 0, which is not the same colour value.
        m_fill = fillTo;
        m_border = borderTo;
        update();
    });
    m_anim->start();
}

void ThemeBtn::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // The inset of half a pixel centres the border's 1-px pen on whole pixels, which keeps the
    // straight edges sharp.
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    p.fillPath(box, m_fill);
    p.setPen(QPen(m_border, 1));
    p.drawPath(box);
    if (focusRingShown()) {
        // Inside the edge; white on the chosen button's accent fill.
        QPainterPath ring;
        ring.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 5.5, 5.5);
        p.setPen(QPen(selected() ? QColor(Qt::white) : accent(), 1.5));
        p.drawPath(ring);
    }
    paintIcon(p, QRectF((width() - 15) / 2.0, (height() - 15) / 2.0, 15, 15), m_icon, 15,
              selected() ? QColor(Qt::white) : secondaryColor(dark()));
}

void ThemeBtn::addAccessibleState(QAccessible::State &s) const {
    s.checkable = true;
    s.checked = selected();
}

void ThemeBtn::choose() {
    // The listener in each button reacts to this change, so the old choice fades out while the new
    // one fades in.
    kAppTheme().set(m_value);
    saveTheme(m_value); // not waited for
    update();
}

// ---- SidebarBottom ----

SidebarBottom::SidebarBottom(QWidget *parent)
    : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    // 1 for the line on top, then 8 above the row.
    row->setContentsMargins(12, 1 + 8, 12, 12);
    row->setSpacing(6);
    // With the stretch at the other end this centres the buttons. They need 192 pixels: three of
    // 52, two gaps of 6 and the side margins of 12.
    row->addStretch(1);
    const struct {
        const char *icon, *label;
        AppTheme value;
    } defs[] = {{"light_mode", "Hell", AppTheme::light},
                {"contrast", "System", AppTheme::system},
                {"dark_mode", "Dunkel", AppTheme::dark}};
    for (const auto &d : defs) {
        auto *b = new ThemeBtn(QString::fromLatin1(d.icon), QString::fromUtf8(d.label), d.value, this);
        row->addWidget(b);
        m_buttons.append(b);
    }
    row->addStretch(1);
    listen(this, brightnessChanged(), [this] { update(); });
}

void SidebarBottom::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(QRect(0, 0, width(), 1), lineColor(dark()));
}

// ---- Sidebar ----

Sidebar::Sidebar(std::function<void(int)> onSelect, std::function<void(QString)> onSubmit, QWidget *parent)
    : QWidget(parent) {
    setFixedWidth(kWidth);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("Suchen"));
    m_search->setAccessibleName(QStringLiteral("Suchen"));
    // Has to come before the lookup below, because Qt creates the clear action only when the
    // button is enabled. The name searched for is internal to Qt, hence the test for null.
    m_search->setClearButtonEnabled(true);
    // The clear button reads its action's text.
    if (auto *clear = m_search->findChild<QAction *>(QStringLiteral("_q_qlineeditclearaction")))
        clear->setText(QStringLiteral("Suche leeren"));
    skipEmptyClearButtonPaints(m_search);
    m_search->addAction(icon(QStringLiteral("search"), [] { return secondaryColor(dark()); }),
                        QLineEdit::LeadingPosition);
    m_search->setFixedHeight(30);
    // The text is passed on as typed and Shell::submitSearch() trims it. Return in an empty field
    // is submitted too and leads to the popular items.
    connect(m_search, &QLineEdit::returnPressed, this, [this, onSubmit] { onSubmit(m_search->text()); });
    auto *searchBox = new QVBoxLayout;
    searchBox->setContentsMargins(12, 14, 12, 10);
    searchBox->addWidget(m_search);
    col->addLayout(searchBox);

    m_group = new NavGroup(this);
    auto *list = new QVBoxLayout(m_group);
    list->setContentsMargins(10, 0, 10, 0);
    list->setSpacing(2);
    const struct {
        const char *icon, *label;
    } rows[] = {{"local_fire_department", "Beliebt"}, {"tv", "Sender"},
                {"calendar_today", "Programm"},       {"grid_view", "Kategorien"},
                {"arrow_circle_down", "Downloads"},   {"info", "Über"}};
    // The index doubles as the section number, so the rows must keep the order of
    // Shell::createSectionScreen().
    for (int i = 0; i < 6; ++i) {
        auto *item = new NavItem(
            QString::fromLatin1(rows[i].icon), QString::fromUtf8(rows[i].label),
            [onSelect, i] { onSelect(i); }, m_group);
        list->addWidget(item);
        m_items.append(item);
    }
    list->addStretch(1);
    col->addWidget(m_group, 1);

    m_bottom = new SidebarBottom(this);
    col->addWidget(m_bottom);

    // These calls need the finished widgets: the first two go through m_items, and restyle() uses
    // m_search.
    setSelected(0);
    refreshBadge();
    restyle();
    listen(this, brightnessChanged(), [this] { restyle(); });
    listen(this, DownloadManager::instance(), [this] { refreshBadge(); });
}

void Sidebar::setSelected(int section) {
    for (int i = 0; i < m_items.size(); ++i)
        m_items[i]->setSelected(i == section);
}

// Row 4 is Downloads, so moving that row means changing this index. Three running downloads show
// "3", none hides the pill.
void Sidebar::refreshBadge() {
    const int active = DownloadManager::instance().activeCount();
    m_items[4]->setBadge(active >= 1 ? QString::number(active) : QString());
}

// The field's colours are written into its style sheet, so a change of brightness needs a new
// sheet and not just a repaint. The size is given in points: 13 pixels at 96 dpi are 13 * 0.75 =
// 9.75.
void Sidebar::restyle() {
    const bool d = dark();
    m_search->setStyleSheet(
        QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 7px; "
                       "padding: 0px 4px; font-size: %4pt; } QLineEdit:focus { border: 1px solid %5; }")
            .arg(d ? QStringLiteral("#2C2C2E") : QStringLiteral("#FFFFFF"), textColor(d).name(),
                 lineColor(d).name())
            .arg(13 * 0.75)
            .arg(accent().name()));
    update();
}

void Sidebar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), sidebarColor(dark()));
}

} // namespace kirondo::ui::detail
