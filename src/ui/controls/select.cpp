/*
 * A closed selector paints its current label; open() lays a SelectLayer over the popup host, or
 * over the window when there is none, with one SelectRow per entry. A row's press goes through
 * choose(), which closes the list and then hands the value to m_onChanged. The selector doesn't
 * change m_value itself on a choice: the owner has to call setValue. While the list is open, event
 * filters on the selector, its ancestors and the host keep the panel under the box. Escape, an
 * outside press, a choice and a leaving screen all end in close().
 */
#include "ui/controls/select.h"

#include "ui/controls/focus_ring.h"
#include "ui/controls/popup_host.h"
#include "ui/theme/icons.h"
#include "ui/theme/listen.h"
#include "ui/theme/theme.h"
#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kirondo::ui {

namespace {
constexpr int kBoxHeight = 28;
constexpr int kPanelPad = 4;
constexpr int kRowPadH = 10;
constexpr int kMaxPanelHeight = 280;
constexpr int kExtraWidth = 40;

// Text a key types into a type-ahead search: printable, without Ctrl or Alt.
QString typedText(const QKeyEvent *e) {
    // Shift passes, so Shift+A types A while Ctrl+A types nothing; a space is left out, as that
    // key opens the list or presses a row.
    if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return {};
    const QString t = e->text();
    return !t.isEmpty() && t.at(0).isPrint() && !t.at(0).isSpace() ? t : QString();
}

QWidget *layerHost(Select *s) {
    if (auto *host = PopupHost::of(s)) return host->popupLayer();
    return s->window();
}
} // namespace

Select::Select(QVariant value, Entries entries, std::function<void(QVariant)> onChanged, int width,
               QWidget *parent)
    : QWidget(parent)
    , m_value(std::move(value))
    , m_entries(std::move(entries))
    , m_onChanged(std::move(onChanged))
    , m_width(width) {
    installAccessibleFactory();
    trackFocusRing();
    setFixedSize(width, kBoxHeight);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(body(false).font);
    listen(this, brightnessChanged(), [this] { update(); });
}

// The layer is a child of the popup host, so it would outlive this widget if not deleted here.
Select::~Select() {
    // The list goes with its selector, without a choice.
    if (m_layer) delete m_layer.data();
}

void Select::setValue(const QVariant &value) {
    // m_onChanged isn't called, so an owner can call this from that callback without a loop.
    m_value = value;
    announceValue(this);
    update();
}

void Select::setEntries(const Entries &entries) {
    // An open list keeps the rows it was built with; the new entries appear at the next open().
    m_entries = entries;
    update();
}

void Select::addAccessibleState(QAccessible::State &s) const {
    s.expandable = true;
    s.expanded = isOpen();
    s.collapsed = !isOpen();
    s.hasPopup = true;
}

QString Select::accessibleText(QAccessible::Text t) const {
    if (t == QAccessible::Value) return currentLabel();
    // Without a name of its own the selector reads as its value.
    if (t == QAccessible::Name && accessibleName().isEmpty()) return currentLabel();
    return {};
}

void Select::focusInEvent(QFocusEvent *e) {
    QWidget::focusInEvent(e);
    update();
}

void Select::focusOutEvent(QFocusEvent *e) {
    QWidget::focusOutEvent(e);
    update();
}

QString Select::currentLabel() const {
    for (const auto &e : m_entries)
        if (e.first == m_value) return e.second;
    return m_value.toString();
}

QSize Select::sizeHint() const { return {m_width, kBoxHeight}; }

void Select::paintEvent(QPaintEvent *) {
    const bool d = dark();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(box, d ? QColor(255, 255, 255, 14) : QColor(Qt::white));
    p.setPen(QPen(showsFocusRing(this) || isOpen() ? accent() : lineColor(d), 1));
    p.drawPath(box);
    const QRectF chevron(width() - 10 - 12, (height() - 12) / 2.0, 12, 12);
    paintIcon(p, chevron, QStringLiteral("unfold_more"), 12, secondaryColor(d));
    const QFont f = body(d).font;
    p.setFont(f);
    p.setPen(textColor(d));
    const QRectF text(10, 0, chevron.left() - 6 - 10, height());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetrics(f).elidedText(currentLabel(), Qt::ElideRight, int(text.width())));
}

void Select::mousePressEvent(QMouseEvent *e) {
    if (e->button() == Qt::LeftButton) {
        toggle();
        e->accept();
        return;
    }
    QWidget::mousePressEvent(e);
}

void Select::keyPressEvent(QKeyEvent *e) {
    switch (e->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Down:
        if (!isOpen()) open();
        return;
    case Qt::Key_Escape:
        if (isOpen()) {
            close();
            return;
        }
        break;
    default:
        if (const QString t = typedText(e); !t.isEmpty()) {
            QStringList labels;
            for (const auto &entry : m_entries)
                labels << entry.second;
            // Labels are in entry order, so the result indexes m_entries; -1 or a match on the
            // current value calls nobody.
            const int at = m_typeAhead.type(t, labels);
            if (at >= 0 && m_entries[at].first != m_value) {
                const QVariant v = m_entries[at].first; // the owner sets it, as on a choice
                if (m_onChanged) {
                    auto fn = m_onChanged; // the owner may replace or delete this selector
                    fn(v);
                }
            }
            return;
        }
        break;
    }
    QWidget::keyPressEvent(e);
}

void Select::toggle() {
    if (isOpen())
        close();
    else
        open();
}

void Select::open() {
    if (isOpen()) return;
    QWidget *host = layerHost(this);
    if (!host) return;
    // Set first: watchAncestors() and reposition() read m_layer.
    m_layer = new detail::SelectLayer(this, host);
    if (auto *host = PopupHost::of(this)) {
        // The layer lies outside the screens, so it wouldn't leave with one; using it as context
        // ends the subscription with the list.
        host->onScreenLeaving(m_layer, [this](QWidget *screen) {
            if (screen == this || screen->isAncestorOf(this)) close();
        });
    }
    watchAncestors(true);
    reposition();
    m_layer->show();
    // Focus goes to the selected row (or the first), so arrows and Escape work.
    QWidget *focus = m_layer->panel();
    // Here the panel only means that no row was found yet: no selected row leads to the first one,
    // and an empty list to the layer, which still gets Escape.
    for (auto *r : m_layer->rows())
        if (r->selected()) focus = r;
    if (focus == m_layer->panel() && !m_layer->rows().isEmpty()) focus = m_layer->rows().first();
    if (focus == m_layer->panel()) focus = m_layer;
    focus->setFocus(Qt::PopupFocusReason);
    QAccessible::State changed;
    // The bit tells which state changed, not its new value; close() sets it to true as well.
    changed.expanded = true;
    announceState(this, changed);
    update();
}

void Select::close() {
    if (!m_layer) return;
    watchAncestors(false);
    auto *layer = m_layer.data();
    // Cleared before hide(), so a close() caused by hiding returns at once.
    m_layer = nullptr;
    layer->hide();
    // Deferred: close() may run inside one of the layer's own handlers.
    layer->deleteLater();
    update();
    QAccessible::State changed;
    changed.expanded = true;
    announceState(this, changed);
    // A selector hidden with its page doesn't pull the focus back.
    if (isVisible()) setFocus(Qt::PopupFocusReason);
}

void Select::choose(const QVariant &v) {
    // close() sends focus events, and a handler may delete this selector.
    QPointer<Select> self(this);
    // Closed first, so the callback finds no open list; when a row calls this, v stays valid
    // because it lives in the copy of the action that press() holds.
    close();
    if (self && m_onChanged) {
        auto fn = m_onChanged; // the owner may replace or delete this selector
        fn(v);
    }
}

QWidget *Select::panel() const { return m_layer ? m_layer->panel() : nullptr; }

QList<detail::SelectRow *> Select::rows() const {
    return m_layer ? m_layer->rows() : QList<detail::SelectRow *>();
}

void Select::watchAncestors(bool on) {
    for (auto &o : m_watched)
        if (o) o->removeEventFilter(this);
    m_watched.clear();
    if (!on || !m_layer) return;
    QWidget *host = m_layer->parentWidget();
    // Moving any of these moves the box but not the layer. The climb stops at the host or at an
    // ancestor of it: with a window holding a stack of page and layer, it covers selector and page
    // and ends at the stack. The host is added afterwards.
    for (QWidget *w = this; w && w != host && !w->isAncestorOf(host); w = w->parentWidget()) {
        w->installEventFilter(this);
        m_watched.append(w);
    }
    host->installEventFilter(this);
    m_watched.append(host);
}

bool Select::eventFilter(QObject *o, QEvent *e) {
    if (m_layer && (e->type() == QEvent::Move || e->type() == QEvent::Resize)) {
        // The layer has to fill the resized host before the panel position is mapped into it.
        if (o == m_layer->parentWidget()) m_layer->setGeometry(m_layer->parentWidget()->rect());
        reposition();
    }
    return QWidget::eventFilter(o, e);
}

void Select::reposition() {
    if (!m_layer) return;
    // Goes by way of the window, because selector and layer sit in different branches; the panel
    // starts 2 below the box.
    const QPoint anchor = mapTo(window(), QPoint(0, height() + 2));
    m_layer->placePanel(m_layer->mapFrom(window(), anchor));
}

namespace detail {

SelectRow::SelectRow(const QString &label, bool selected, bool dark, std::function<void()> onTap,
                     QWidget *parent)
    : Pressable(QAccessible::ListItem, std::move(onTap), parent)
    , m_label(label)
    , m_selected(selected)
    , m_dark(dark) {
    setFixedHeight(kHeight);
    setAccessibleName(label);
}

void SelectRow::addAccessibleState(QAccessible::State &s) const {
    s.selectable = true;
    s.selected = m_selected;
}

QSize SelectRow::sizeHint() const {
    QFont f = body(m_dark).font;
    // Measured in the heavier weight and with room for the check mark, so selection needs no extra
    // width: a label of 100 gives 20 + 100 + 8 + 13 = 141.
    f.setWeight(QFont::DemiBold);
    return {kRowPadH * 2 + QFontMetrics(f).horizontalAdvance(m_label) + 8 + 13, kHeight};
}

void SelectRow::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill;
    if (hovered() || hasFocus())
        fill = accent(0.12);
    else if (m_selected)
        fill = accent(0.08);
    if (fill.isValid()) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 5, 5);
        p.fillPath(path, fill);
    }
    QFont f = body(m_dark).font;
    f.setWeight(m_selected ? QFont::DemiBold : QFont::Normal);
    p.setFont(f);
    p.setPen(textColor(m_dark));
    // At width 200 a selected label ends at 169, 8 before the check mark, another at 190.
    const int right = m_selected ? width() - kRowPadH - 13 - 8 : width() - kRowPadH;
    const QRect text(kRowPadH, 0, right - kRowPadH, height());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetrics(f).elidedText(m_label, Qt::ElideRight, text.width()));
    if (m_selected)
        paintIcon(p, QRectF(width() - kRowPadH - 13, (height() - 13) / 2.0, 13, 13), QStringLiteral("check"),
                  13, accent());
}

void SelectRow::keyPressEvent(QKeyEvent *e) {
    if (e->key() == Qt::Key_Down || e->key() == Qt::Key_Up) {
        // Arrows walk the focus chain as Tab does. Keys that Pressable doesn't handle rise to the
        // layer, where letters start a search.
        focusNextPrevChild(e->key() == Qt::Key_Down);
        return;
    }
    Pressable::keyPressEvent(e);
}

SelectLayer::SelectLayer(Select *owner, QWidget *host)
    : QWidget(host)
    , m_owner(owner) {
    setObjectName(QStringLiteral("selectLayer"));
    setGeometry(host->rect());
    setFocusPolicy(Qt::StrongFocus);
    const bool d = dark(); // taken once when the list opens

    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("selectPanel"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    m_panel->setStyleSheet(
        QStringLiteral("#selectPanel { background: %1; border: 1px solid %2; border-radius: 8px; }")
            .arg(panelColor(d).name(), lineColor(d).name()));
    auto *shadow = new QGraphicsDropShadowEffect(m_panel);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, d ? 140 : 60));
    m_panel->setGraphicsEffect(shadow);
    auto *outer = new QVBoxLayout(m_panel);
    outer->setContentsMargins(1, 1, 1, 1);
    auto *scroll = new QScrollArea(m_panel);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(kPanelPad, kPanelPad, kPanelPad, kPanelPad);
    rows->setSpacing(0);
    int natural = 0;
    for (const auto &e : owner->entries()) {
        // The row keeps the value rather than an index, so later setEntries() calls can't shift
        // its choice.
        const QVariant v = e.first;
        auto *row = new SelectRow(e.second, e.first == owner->value(), d, [this, v] {
            if (m_owner) m_owner->choose(v);
        });
        natural = qMax(natural, row->sizeHint().width());
        rows->addWidget(row);
        m_rows.append(row);
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    outer->addWidget(scroll);
    const int ownerWidth = owner->width();
    // For an owner 120 wide and a widest row of 141, padding and border make 151; a row of 200
    // would need 210 and is held at 160, its label elided.
    const int w = qBound(ownerWidth, natural + 2 * kPanelPad + 2, ownerWidth + kExtraWidth);
    const int h = qMin(kMaxPanelHeight, int(m_rows.size()) * SelectRow::kHeight + 2 * kPanelPad + 2);
    m_panel->setFixedSize(w, h);
    installEventFilter(this);
}

void SelectLayer::placePanel(const QPoint &topLeft) { m_panel->move(topLeft); }

void SelectLayer::dismiss() {
    // Goes through the owner, so it drops its pointer, restores focus and reports the collapsed
    // state.
    if (m_owner) m_owner->close();
}

void SelectLayer::mousePressEvent(QMouseEvent *e) {
    // Presses on the list's children that they leave unhandled arrive here too
    // (mapped into this layer). Only a press outside the panel closes the list:
    // one on a row, the padding or the border keeps it, so the row still
    // exists when the release arrives and chooses.
    e->accept();
    if (m_panel->geometry().contains(e->position().toPoint())) return;
    dismiss();
}

void SelectLayer::keyPressEvent(QKeyEvent *e) {
    if (e->key() == Qt::Key_Escape) {
        if (m_owner) m_owner->close();
        return;
    }
    // Letters typed in the open list move to the row they name.
    if (const QString t = typedText(e); !t.isEmpty()) {
        // Typing here only moves the focus; the row still has to be pressed, unlike in the closed
        // selector, where a match is reported at once.
        QStringList labels;
        for (const SelectRow *r : m_rows)
            labels << r->label();
        if (const int at = m_typeAhead.type(t, labels); at >= 0) m_rows[at]->setFocus(Qt::OtherFocusReason);
        return;
    }
    QWidget::keyPressEvent(e);
}

bool SelectLayer::eventFilter(QObject *o, QEvent *e) {
    // Escape anywhere inside the list closes it.
    if (e->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent *>(e)->key() == Qt::Key_Escape) {
        // Once accepted, Escape arrives as an ordinary key press instead of firing a shortcut, and
        // keyPressEvent() closes the list.
        e->accept();
        return true;
    }
    return QWidget::eventFilter(o, e);
}

int TypeAhead::type(const QString &text, const QStringList &labels) {
    // The pause counts from the last key, as the timer restarts at each call. B then E soon after
    // searches for BE; after a longer pause E starts anew.
    if (!m_last.isValid() || m_last.elapsed() > QApplication::keyboardInputInterval()) m_typed.clear();
    m_last.start();
    m_typed += text;
    // First match in list order, case ignored. A miss keeps the typed text, so further letters
    // fail too until the pause.
    for (int i = 0; i < labels.size(); ++i)
        if (labels[i].startsWith(m_typed, Qt::CaseInsensitive)) return i;
    return -1;
}

} // namespace detail
} // namespace kirondo::ui
