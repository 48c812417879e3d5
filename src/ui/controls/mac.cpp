/*
 * Builds a page frame from a vertical layout with three places: title bar, divider, and the body
 * or a stretch standing in for it. The setters take over the widgets they are given: they delete
 * those they replace and hold the current ones through QPointers, so one destroyed elsewhere reads
 * as absent. Changes to the leading control or the actions end in orderTabs, which keeps keyboard
 * order equal to visual order. Colours are set by restyle, once in the constructor and again at
 * each brightness change.
 */
#include "ui/controls/mac.h"

#include "ui/controls/elided_label.h"
#include "ui/controls/focus_ring.h"
#include "ui/theme/listen.h"
#include "ui/theme/theme.h"
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace kirondo::ui {

Mac::Mac(QWidget *parent)
    : QWidget(parent) {
    setAutoFillBackground(true);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("macTitleBar"));
    bar->setFixedHeight(50);
    m_bar = new QHBoxLayout(bar);
    m_bar->setContentsMargins(12, 0, 12, 0);
    m_bar->setSpacing(6);
    m_title = new ElidedLabel(QString(), bar);
    m_title->setTextFont(styleFont(15, 600));
    m_title->setHeading(true);
    repaintOnRing(m_title, this);
    // Title and subtitle share the bar's height; the subtitle shows only when set.
    auto *heading = new QVBoxLayout;
    heading->setContentsMargins(0, 0, 0, 0);
    heading->setSpacing(0);
    heading->addStretch(1);
    heading->addWidget(m_title);
    m_subtitle = new QLabel(bar);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->hide();
    heading->addWidget(m_subtitle);
    heading->addStretch(1);
    m_bar->addLayout(heading, 1);
    m_layout->addWidget(bar);
    m_line = new QWidget(this);
    m_line->setFixedHeight(1);
    m_line->setAutoFillBackground(true);
    m_layout->addWidget(m_line);
    // Index 2 belongs to the body; until there is one, this stretch keeps bar and line at the top.
    m_layout->addStretch(1);
    restyle();
    listen(this, brightnessChanged(), [this] { restyle(); });
}

void Mac::restyle() {
    const bool d = dark();
    m_title->setColor(textColor(d));
    const TextStyle sub{styleFont(11, 400), secondaryColor(d)};
    m_subtitle->setStyleSheet(css(sub));
    QPalette p = m_line->palette();
    p.setColor(QPalette::Window, lineColor(d));
    m_line->setPalette(p);
    QPalette own = palette();
    own.setColor(QPalette::Window, backgroundColor(d));
    setPalette(own);
}

void Mac::setTitle(const QString &title) {
    m_title->setText(title);
    // The ring is drawn by this frame around the shown text, so a new text needs a new ring.
    if (m_title->hasFocus()) update();
}

void Mac::focusTitle(Qt::FocusReason reason) { m_title->setFocus(reason); }

QString Mac::title() const { return m_title->text(); }

void Mac::setSubtitle(const QString &subtitle) {
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
}

QString Mac::subtitle() const { return m_subtitle->text(); }

void Mac::paintEvent(QPaintEvent *) {
    if (!showsFocusRing(m_title)) return;
    // Around the title's text, in the bar's margin (the label itself is cut to the text).
    const QFontMetrics fm = m_title->fontMetrics();
    // A short title gets a ring as wide as its text, a cut one no wider than the label.
    const int w = std::min(fm.horizontalAdvance(m_title->shownText()), m_title->width());
    const QRect label(m_title->mapTo(this, QPoint(0, 0)), m_title->size());
    const QRectF text(label.left(), label.center().y() - fm.height() / 2.0, w, fm.height());
    QPainter p(this);
    paintFocusRing(p, text.adjusted(-6, -4, 6, 4), 6);
}

void Mac::setLeading(QWidget *leading) {
    if (leading == m_leading) return;
    if (m_leading) delete m_leading.data();
    m_leading = leading;
    if (leading) {
        m_bar->insertWidget(0, leading);
    }
    orderTabs();
}

void Mac::setActions(const QList<QWidget *> &actions) {
    for (auto &old : m_actions)
        if (old && !actions.contains(old.data())) delete old.data();
    m_actions.clear();
    for (auto *a : actions) {
        if (!a) continue;
        // A kept action is taken out and appended again, so the bar follows the new order: from A,
        // B to B, A.
        m_bar->removeWidget(a);
        m_bar->addWidget(a);
        m_actions.append(a);
    }
    orderTabs();
}

void Mac::orderTabs() {
    // Tab follows the bar from left to right, whatever order the controls were made in.
    QWidget *prev = m_leading;
    for (auto &a : m_actions) {
        if (!a) continue;
        // setTabOrder links pairs, so each control is chained to the one before it; without a
        // leading control the chain starts at the first action still alive.
        if (prev) QWidget::setTabOrder(prev, a);
        prev = a;
    }
}

QList<QWidget *> Mac::actions() const {
    QList<QWidget *> out;
    for (auto &a : m_actions)
        if (a) out.append(a.data());
    return out;
}

void Mac::setBody(QWidget *body) {
    if (body == m_body) return;
    // A body destroyed elsewhere leaves m_body null and no item at index 2, hence the test of the
    // item below.
    if (m_body) {
        m_layout->removeWidget(m_body);
        delete m_body.data();
    } else {
        // Drop the stretch that holds the place of a missing body.
        if (auto *item = m_layout->itemAt(2); item && item->spacerItem()) delete m_layout->takeAt(2);
    }
    m_body = body;
    if (body) {
        m_layout->insertWidget(2, body, 1);
        body->show();
    } else {
        // Restores the stretch, so the next setBody finds it.
        m_layout->addStretch(1);
    }
}

} // namespace kirondo::ui
