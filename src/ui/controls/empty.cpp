/*
 * Stacks an icon over a wrapped text between two stretches that keep them vertically centred, and
 * colours both again when the brightness changes.
 */
#include "ui/controls/empty.h"

#include "ui/theme/icons.h"
#include "ui/theme/listen.h"
#include "ui/theme/theme.h"
#include <QLabel>
#include <QVBoxLayout>

namespace kirondo::ui {

Empty::Empty(const QString &text, const QString &icon, QWidget *parent)
    : QWidget(parent) {
    auto *l = new QVBoxLayout(this);
    l->addStretch(1);
    // The colour stays unset here because restyle() supplies it before the constructor ends.
    m_icon = new IconLabel(icon, 40, QColor(), this);
    l->addWidget(m_icon, 0, Qt::AlignHCenter);
    l->addSpacing(10);
    m_text = new QLabel(text, this);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    l->addWidget(m_text);
    l->addStretch(1);
    restyle();
    listen(this, brightnessChanged(), [this] { restyle(); });
}

QString Empty::text() const { return m_text->text(); }

void Empty::addAction(QWidget *w) {
    auto *l = static_cast<QVBoxLayout *>(layout());
    // count() - 1 is the index of the closing stretch, which must stay last. With the first five
    // entries the gap goes in at 4, then w at 5, and the stretch moves to 6.
    l->insertSpacing(l->count() - 1, 10);
    l->insertWidget(l->count() - 1, w, 0, Qt::AlignHCenter);
}

void Empty::restyle() {
    const bool d = dark();
    QColor c = secondaryColor(d);
    c.setAlphaF(0.6f);
    m_icon->setColor(c);
    TextStyle s = body(d);
    s.color = secondaryColor(d);
    m_text->setStyleSheet(css(s));
}

} // namespace kirondo::ui
