#include "ui/screens/about/about_view.h"

#include "core/ads.h"
#include "ui/controls/kirondo_logo.h"
#include "ui/screens/about/html.h"
#include "ui/theme/listen.h"
#include "ui/theme/theme.h"
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace kirondo::ui {
namespace {

constexpr int kMaxBoxWidth = 760;
constexpr int kBoxPadding = 28;

QLabel *plainLabel(const QString &text, const TextStyle &style, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignHCenter);
    l->setFont(style.font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, style.color);
    l->setPalette(p);
    return l;
}

} // namespace

AboutView::AboutView(QWidget *parent) : Mac(parent) {
    setTitle(QStringLiteral("Über Kirondo"));
    rebuild();
    listen(this, brightnessChanged(), [this] { rebuild(); });
}

void AboutView::rebuild() {
    const bool d = dark();
    const QString html = Ads::cfg().about_html;
    const int keep = m_scroll ? m_scroll->verticalScrollBar()->value() : 0;
    setBody(html.isEmpty() ? buildFallback(d) : buildText(html, d));
    if (m_scroll && keep > 0) {
        // Same text in other colours: stay where the reader was once laid out.
        QTimer::singleShot(0, m_scroll, [s = m_scroll, keep] {
            if (s) s->verticalScrollBar()->setValue(keep);
        });
    }
}

QWidget *AboutView::buildText(const QString &html, bool dark) {
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("aboutScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // At most 760 wide, centred, with 28 of space inside on every side.
    auto *box = new QWidget(content);
    box->setObjectName(QStringLiteral("aboutBox"));
    box->setMaximumWidth(kMaxBoxWidth);
    QSizePolicy sp(QSizePolicy::Expanding, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    box->setSizePolicy(sp);
    auto *inner = new QVBoxLayout(box);
    inner->setContentsMargins(kBoxPadding, kBoxPadding, kBoxPadding, kBoxPadding);
    inner->setSpacing(0);
    inner->addWidget(new Html(html, dark, box));

    column->addWidget(box, 0, Qt::AlignHCenter | Qt::AlignTop);
    column->addStretch(1);
    scroll->setWidget(content);
    m_scroll = scroll;
    return scroll;
}

QWidget *AboutView::buildFallback(bool dark) {
    m_scroll = nullptr;
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("aboutFallback"));
    auto *l = new QVBoxLayout(panel);
    l->setSpacing(0);
    l->addStretch(1);
    l->addWidget(new KirondoLogo(72, textColor(dark), panel), 0, Qt::AlignHCenter);
    l->addSpacing(16);
    l->addWidget(plainLabel(QStringLiteral("Kirondo"), largeTitle(dark), panel), 0, Qt::AlignHCenter);
    l->addSpacing(4);
    TextStyle tagline = ui::body(dark);
    tagline.color = secondaryColor(dark);
    l->addWidget(plainLabel(QStringLiteral("Suchmaschine für Mediatheken"), tagline, panel), 0, Qt::AlignHCenter);
    l->addStretch(1);
    return panel;
}

} // namespace kirondo::ui
