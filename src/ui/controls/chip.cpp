/*
 * Paints two small widgets made of an icon and a text, one optionally pressable and one only
 * informative. Both work out their size in sizeHint() and use the same offsets again in
 * paintEvent(), so a change to spacing, font or icon size must be made in both places. The fixed
 * size policy holds a layout to that hint.
 */
#include "ui/controls/chip.h"

#include "ui/theme/icons.h"
#include "ui/theme/listen.h"
#include "ui/theme/theme.h"
#include <QPainter>
#include <QPainterPath>

namespace kirondo::ui {

namespace {
constexpr int kChipPadH = 9, kChipGap = 5, kChipHeight = 24;
QFont chipFont() { return styleFont(12, 600); }
QFont metaFont() { return styleFont(12.5, 400); }
} // namespace

Chip::Chip(const QString &label, const QString &icon, std::function<void()> onTap, QWidget *parent)
    : Pressable(QAccessible::Button, {}, parent)
    , m_label(label)
    , m_icon(icon) {
    // onTap must be tested before the next line moves it away.
    if (!onTap) setAccessibleRole(QAccessible::StaticText);
    setOnPress(std::move(onTap));
    setFont(chipFont());
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Chip::setLabel(const QString &label) {
    if (label == m_label) return;
    m_label = label;
    setAccessibleName(label);
    // The label's width feeds sizeHint(), so the layout has to ask for it again.
    updateGeometry();
    update();
}

QSize Chip::sizeHint() const {
    // The fixed part is 9 * 2 + 12 + 5 = 35, so a label 40 wide gives a chip of 75 by 24.
    return {kChipPadH * 2 + 12 + kChipGap + QFontMetrics(chipFont()).horizontalAdvance(m_label), kChipHeight};
}

void Chip::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(box, accent(0.12));
    if (focusRingShown()) {
        p.setPen(QPen(accent(), 1.5));
        p.drawPath(box);
    }
    paintIcon(p, QRectF(kChipPadH, (height() - 12) / 2.0, 12, 12), m_icon, 12, accent());
    p.setFont(chipFont());
    p.setPen(accent());
    // The text starts at 9 + 12 + 5 = 26 and gets the width minus 35, which is exactly the label's
    // advance at the hinted size.
    p.drawText(QRectF(kChipPadH + 12 + kChipGap, 0, width() - kChipPadH * 2 - 12 - kChipGap, height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_label);
}

Meta::Meta(const QString &icon, const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_text(text) {
    installAccessibleFactory();
    setFont(metaFont());
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // paintEvent() reads the colour afresh, so a repaint is enough.
    listen(this, brightnessChanged(), [this] { update(); });
}

QSize Meta::sizeHint() const {
    const QFontMetrics fm(metaFont());
    // Icon 13 plus gap 4 make the 17 at which paintEvent() starts the text; the last 1 is slack.
    return {13 + 4 + fm.horizontalAdvance(m_text) + 1, qMax(16, fm.height())};
}

void Meta::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QColor c = secondaryColor(dark());
    paintIcon(p, QRectF(0, (height() - 13) / 2.0, 13, 13), m_icon, 13, c);
    p.setFont(metaFont());
    p.setPen(c);
    p.drawText(QRectF(17, 0, width() - 17, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               m_text);
}

} // namespace kirondo::ui
