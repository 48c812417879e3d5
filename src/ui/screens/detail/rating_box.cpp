/*
 * Lets a person pick a rating in half-star steps, sends it and shows the answer in place of the
 * stars. Presses on a star and keys on the row meet in StarRating::setAccessibleValue, which
 * rounds and clamps the value and hands it to RatingBox::pick. The box owns the state: rebuild()
 * pushes the chosen value back down to the stars and switches between the pick row and the answer
 * row, while restyle() only deals with colours and fonts. Submitting is a coroutine that has to
 * survive the box being closed while the request is under way.
 */
#include "ui/screens/detail/rating_box.h"

#include "core/api.h"
#include "core/error.h"
#include "ui/controls/buttons.h"
#include "ui/controls/focus_ring.h"
#include "ui/screens/detail/detail_format.h"
#include "ui/theme/icons.h"
#include "ui/theme/listen.h"
#include "ui/theme/theme.h"
#include "ui/widgets/wrap_text.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <cmath>

namespace kirondo::ui::detail {

namespace {
const QColor kOrange(0xF5, 0xA6, 0x23);
} // namespace

StarControl::StarControl(int index, std::function<void(double)> onPick, QWidget *parent)
    : QWidget(parent)
    , m_index(index)
    , m_onPick(std::move(onPick)) {
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
}

void StarControl::setChosen(double chosen) {
    m_chosen = chosen;
    update();
}

QString StarControl::ligature() const { return starGlyph(m_index, m_chosen); }

QSize StarControl::sizeHint() const { return {kStarSize + kStarGap, kStarSize}; }

void StarControl::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QString glyph = ligature();
    // Only the outlined glyph, a star with nothing chosen on it, is muted; other glyphs are
    // orange.
    const QColor color = glyph == QLatin1String("star_border") ? secondaryColor(dark()) : kOrange;
    paintIcon(p, QRectF(0, 0, kStarSize, kStarSize), glyph, kStarSize, color);
}

void StarControl::mousePressEvent(QMouseEvent *e) {
    // The base class ignores the event, so other buttons reach the parent widget.
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    e->accept();
    if (m_onPick) m_onPick(starPick(m_index, e->position().x()));
}

StarRating::StarRating(std::function<void(double)> onPick, QWidget *parent)
    : QWidget(parent)
    , m_onPick(std::move(onPick)) {
    installAccessibleFactory();
    trackFocusRing();
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Bewertung"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Each star reports to setAccessibleValue() instead of calling m_onPick itself, so mouse,
    // keyboard and assistive technology share one rounding and clamping step and one announcement.
    for (int i = 0; i < 5; ++i) {
        auto *star = new StarControl(
            i, [this](double v) { setAccessibleValue(v); }, this);
        m_stars.append(star);
        row->addWidget(star);
    }
}

// Only shows the value and never calls m_onPick. The owner calls it from inside its own pick
// handler, so reporting back from here would loop.
void StarRating::setChosen(double chosen) {
    m_chosen = chosen;
    for (auto *s : std::as_const(m_stars))
        s->setChosen(chosen);
    update();
}

QString StarRating::accessibleText(QAccessible::Text t) const {
    if (t != QAccessible::Value) return {};
    // Whole values lose the decimal and others keep one, with a German comma: 4 becomes "4", 3.5
    // becomes "3,5".
    QString n = QString::number(m_chosen, 'f', m_chosen == std::floor(m_chosen) ? 0 : 1);
    n.replace(QLatin1Char('.'), QLatin1Char(','));
    return n + QStringLiteral(" von 5 Sternen");
}

void StarRating::setAccessibleValue(double v) {
    // Doubling, rounding and halving snaps to half stars: 3.3 gives 6.6, then 7, then 3.5. The
    // lower bound means that a choice cannot be taken back to none.
    v = std::clamp(std::round(v * 2) / 2, 0.5, 5.0);
    if (m_onPick) m_onPick(v);
    // Comes after m_onPick, because the owner updates m_chosen through setChosen() there and the
    // announcement should find the new value.
    announceValue(this);
}

void StarRating::keyPressEvent(QKeyEvent *e) {
    // With nothing chosen this is 0, so Left asks for -0.5 and Right for 0.5; both end at half a
    // star after the clamp.
    const double now = m_chosen;
    switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        setAccessibleValue(now - 0.5);
        break;
    case Qt::Key_Right:
    case Qt::Key_Up:
        setAccessibleValue(now + 0.5);
        break;
    case Qt::Key_Home:
        setAccessibleValue(0.5);
        break;
    case Qt::Key_End:
        setAccessibleValue(5);
        break;
    default:
        QWidget::keyPressEvent(e);
        // Returns before accept() so that unhandled keys can travel on to the parent.
        return;
    }
    e->accept();
}

void StarRating::focusInEvent(QFocusEvent *e) {
    QWidget::focusInEvent(e);
    update();
}

void StarRating::focusOutEvent(QFocusEvent *e) {
    QWidget::focusOutEvent(e);
    update();
}

void StarRating::paintEvent(QPaintEvent *) {
    if (!showsFocusRing(this)) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(accent(), 1.5));
    // The inset is half the pen width of 1.5, which keeps the whole stroke inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
}

RatingBox::RatingBox(qint64 itemId, std::optional<QString> currentRating, QWidget *parent)
    : QFrame(parent)
    , m_itemId(itemId)
    , m_current(std::move(currentRating)) {
    setObjectName(QStringLiteral("ratingBox"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(18, 18, 18, 18);
    col->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setSpacing(0);
    m_heading = new QLabel(QStringLiteral("Bewertung"), this);
    header->addWidget(m_heading);
    header->addStretch(1);
    // Without a current rating both pointers stay null, hence the check in restyle().
    if (m_current) {
        m_currentStar = new IconLabel(QStringLiteral("star"), 15, kOrange, this);
        header->addWidget(m_currentStar, 0, Qt::AlignVCenter);
        header->addSpacing(4);
        m_currentText = new QLabel(*m_current, this);
        m_currentText->setObjectName(QStringLiteral("currentRating"));
        m_currentText->setTextFormat(Qt::PlainText);
        header->addWidget(m_currentText, 0, Qt::AlignVCenter);
    }
    col->addLayout(header);
    col->addSpacing(14);

    // Both action rows exist from the start and are switched by rebuild(), so a
    // press never deletes the control that received it.
    m_pickRow = new QWidget(this);
    auto *pick = new QHBoxLayout(m_pickRow);
    pick->setContentsMargins(0, 0, 0, 0);
    pick->setSpacing(0);
    // this-> is needed because the local layout variable pick hides the method of that name.
    m_starRating = new StarRating([this](double v) { this->pick(v); }, m_pickRow);
    pick->addWidget(m_starRating);
    pick->addSpacing(10);
    m_chosenText = new QLabel(m_pickRow);
    m_chosenText->setObjectName(QStringLiteral("chosenRating"));
    pick->addWidget(m_chosenText);
    pick->addStretch(1);
    m_submit = primaryBtn(
        QStringLiteral("Bewerten"), [this] { _submit(); }, {}, m_pickRow);
    pick->addWidget(m_submit);
    col->addWidget(m_pickRow);

    m_sentRow = new QWidget(this);
    auto *sent = new QHBoxLayout(m_sentRow);
    sent->setContentsMargins(0, 0, 0, 0);
    sent->setSpacing(0);
    m_check = new IconLabel(QStringLiteral("check_circle"), 18, accent(), m_sentRow);
    sent->addWidget(m_check, 0, Qt::AlignTop);
    sent->addSpacing(8);
    m_messageText = new WrapText(QString(), m_sentRow);
    m_messageText->setObjectName(QStringLiteral("ratingMessage"));
    // Takes the focus of the controls it replaces; the box draws its ring.
    m_messageText->setFocusPolicy(Qt::StrongFocus);
    repaintOnRing(m_messageText, this);
    sent->addWidget(m_messageText, 1);
    col->addWidget(m_sentRow);

    // Both calls dereference the widgets made above, so they must come after the last of them.
    restyle();
    rebuild();
    listen(this, brightnessChanged(), [this] { restyle(); });
}

// Falls back to the thank-you text while no message is stored; an empty but stored answer is
// returned as it is.
QString RatingBox::shownMessage() const {
    return m_message ? *m_message : QStringLiteral("Danke für deine Bewertung!");
}

void RatingBox::pick(double value) {
    m_chosen = value;
    rebuild();
}

QList<StarControl *> RatingBox::stars() const { return m_starRating->stars(); }

void RatingBox::rebuild() {
    // Focus on the stars or "Bewerten" moves to the answer before they hide.
    QWidget *focus = QApplication::focusWidget();
    const bool hadFocus = focus && m_pickRow->isAncestorOf(focus);
    // The answer row is shown before it is given the focus, and the pick row is hidden only after
    // that. In the other order Qt would move the focus to some other widget first.
    m_sentRow->setVisible(m_sent);
    if (m_sent && hadFocus) m_messageText->setFocus(Qt::OtherFocusReason);
    m_pickRow->setVisible(!m_sent);
    m_starRating->setChosen(m_chosen);
    // 0 stands for no choice yet, and until there is one neither the text nor the send button
    // shows.
    const bool picked = m_chosen > 0;
    m_chosenText->setText(picked ? ratingText(m_chosen) : QString());
    m_chosenText->setVisible(picked);
    m_submit->setVisible(picked);
    m_messageText->setText(shownMessage());
}

void RatingBox::restyle() {
    const bool d = dark();
    m_heading->setStyleSheet(css(headline(d)));
    if (m_currentText) m_currentText->setStyleSheet(css({styleFont(14, 600), kOrange}));
    m_chosenText->setStyleSheet(css({styleFont(15, 700), kOrange}));
    const auto b = body(d);
    m_messageText->setTextFont(b.font);
    m_messageText->setTextColor(b.color);
    for (auto *s : m_starRating->stars())
        s->update();
    update();
}

void RatingBox::paintEvent(QPaintEvent *) {
    const bool d = dark();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(lineColor(d), 1));
    // The alpha factors are cut to whole steps: 0.04 * 255 is 10 and 0.03 * 255 is 7.
    p.setBrush(d ? QColor(255, 255, 255, int(0.04 * 255)) : QColor(0, 0, 0, int(0.03 * 255)));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    // The answer fills its own box, so its ring lies around the row, in the padding.
    if (m_sentRow->isVisible() && showsFocusRing(m_messageText))
        paintFocusRing(p, QRectF(m_sentRow->geometry()).adjusted(-6, -4, 6, 4), 6);
}

QCoro::Task<> RatingBox::_submit() {
    if (m_chosen <= 0) co_return;
    // The box can be destroyed while the request runs. Id and value are copied beforehand, and no
    // member is touched after the wait until this pointer has been checked.
    QPointer<RatingBox> self(this);
    const qint64 id = m_itemId;
    const double value = m_chosen;
    QString answer;
    try {
        answer = co_await Api::rate(id, value);
    } catch (...) {
        logCaught("sending a rating");
        // Connection or decoding failed; not retried.
        answer = QStringLiteral("Fehler beim Senden.");
    }
    if (!self) co_return;
    // A failure takes the same path as an answer, so the error text also replaces the stars and
    // the send button.
    m_message = answer;
    m_sent = true;
    rebuild();
}

} // namespace kirondo::ui::detail
