#include "ui/screens/about/about_view.h"

#include "core/ads.h"
#include "ui/controls/focus_ring.h"
#include "ui/controls/kirondo_logo.h"
#include "ui/screens/about/html.h"
#include "ui/theme/listen.h"
#include "ui/theme/theme.h"
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace kirondo::ui {
namespace {

constexpr int kMaxBoxWidth = 760;
constexpr int kBoxPadding = 28;

// The scrolled content: the text box, at most 760 wide and centred, with 28
// of space inside on every side around the text. Laid out by hand so that its
// height is always that of the text at the width the box really gets.
class TextColumn : public QWidget {
public:
    TextColumn(const QString &html, bool dark) {
        QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
        sp.setHeightForWidth(true);
        setSizePolicy(sp);
        m_box = new QWidget(this);
        m_box->setObjectName(QStringLiteral("aboutBox"));
        m_html = new Html(html, dark, m_box);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override {
        return m_html->heightForWidth(textWidth(w)) + 2 * kBoxPadding;
    }
    QSize sizeHint() const override { return {kMaxBoxWidth, heightForWidth(kMaxBoxWidth)}; }
    QSize minimumSizeHint() const override { return {2 * kBoxPadding + 1, 0}; }
    Html *html() const { return m_html; }

protected:
    void resizeEvent(QResizeEvent *) override {
        const int boxWidth = qMin(width(), kMaxBoxWidth);
        const int textHeight = m_html->heightForWidth(textWidth(width()));
        m_box->setGeometry((width() - boxWidth) / 2, 0, boxWidth, textHeight + 2 * kBoxPadding);
        m_html->setGeometry(kBoxPadding, kBoxPadding, textWidth(width()), textHeight);
    }

private:
    static int textWidth(int w) { return qMax(1, qMin(w, kMaxBoxWidth) - 2 * kBoxPadding); }
    QWidget *m_box;
    Html *m_html;
};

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

AboutView::AboutView(QWidget *parent)
    : Mac(parent) {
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
    // A Tab stop for reading by keys (arrows, Page Up/Down), so it shows the ring.
    ringOver(scroll);

    auto *content = new TextColumn(html, dark);
    scroll->setWidget(content);
    // A link reached by keyboard scrolls into view, with some text around it.
    QObject::connect(content->html(), &Html::linkFocused, scroll, [scroll, content](const QRect &r) {
        const QPoint c = content->html()->mapTo(content, r.center());
        scroll->ensureVisible(c.x(), c.y(), r.width() / 2 + 16, r.height() / 2 + 32);
    });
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
    l->addWidget(plainLabel(QStringLiteral("Suchmaschine für Mediatheken"), tagline, panel), 0,
                 Qt::AlignHCenter);
    l->addStretch(1);
    return panel;
}

} // namespace kirondo::ui
