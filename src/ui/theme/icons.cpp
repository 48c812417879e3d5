/*
 * Draws icons as text in an icon font, where a ligature name turns into one glyph. paintIcon()
 * does the drawing for the pixmaps, the QIcon engine and IconLabel alike, so changes to glyph
 * rendering belong there. The engine asks for its colour at each paint, which lets an icon follow
 * the theme.
 */
#include "ui/theme/icons.h"

#include <QFontDatabase>
#include <QIconEngine>
#include <QPainter>

namespace kirondo::ui {

// The result is kept for the whole run, including a failed load: the family is then empty and no
// retry follows. The first call needs an existing QGuiApplication, as QFontDatabase does.
QString iconFontFamily() {
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
        return id < 0 ? QString() : QFontDatabase::applicationFontFamilies(id).value(0);
    }();
    return family;
}

QFont iconFont(qreal px) {
    QFont f(iconFontFamily());
    // Qt rejects pixel sizes of zero or less, so 0.3 rounds to 0 and is raised to 1.
    f.setPixelSize(qMax(1, qRound(px)));
    f.setStyleStrategy(QFont::PreferAntialias);
    // Hinting would nudge the glyph off centre at small sizes.
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

void paintIcon(QPainter &p, const QRectF &rect, const QString &ligature, qreal px, const QColor &color) {
    // Callers go on painting with the same painter, so their pen, font and hints are restored.
    // NavItem::paintEvent() draws its badge and label after the icon.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(iconFont(px));
    p.setPen(color);
    p.drawText(rect, Qt::AlignCenter, ligature);
    p.restore();
}

QPixmap iconPixmap(const QString &ligature, int px, const QColor &color, qreal dpr) {
    // The size is in device pixels, while drawing stays in logical ones once the ratio is set: px
    // 15 at ratio 2 gives a 30 by 30 pixmap painted as 15 by 15.
    QPixmap pm(QSize(px, px) * dpr);
    pm.setDevicePixelRatio(dpr);
    // A new pixmap's content is undefined, so it is cleared before the glyph is drawn.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paintIcon(p, QRectF(0, 0, px, px), ligature, px, color);
    return pm;
}

namespace {

// Stores the name and a colour function instead of an image, so the glyph is drawn afresh at
// whatever size is asked for.
class GlyphEngine : public QIconEngine {
public:
    GlyphEngine(QString ligature, std::function<QColor()> color)
        : m_ligature(std::move(ligature))
        , m_color(std::move(color)) {}
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override {
        QColor c = m_color();
        // Disabled icons keep their hue at 40 percent of their own alpha; the other modes look
        // alike.
        if (mode == QIcon::Disabled) c.setAlphaF(c.alphaF() * 0.4f);
        // The shorter side sets the glyph size, so it fits a rectangle that is not square: 20 by
        // 16 gives 16.
        paintIcon(*painter, rect, m_ligature, qMin(rect.width(), rect.height()), c);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        QPixmap pm(size * scale);
        pm.setDevicePixelRatio(scale);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(), size), mode, state);
        return pm;
    }
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
    // QIcon clones the engine when a shared icon is modified; the copy gets its own colour
    // function.
    QIconEngine *clone() const override { return new GlyphEngine(m_ligature, m_color); }
    QString key() const override { return QStringLiteral("kirondo-glyph"); }

private:
    QString m_ligature;
    std::function<QColor()> m_color;
};

} // namespace

QIcon icon(const QString &ligature, const QColor &color) {
    // The colour is captured by value and stays fixed. The QIcon owns the engine.
    return QIcon(new GlyphEngine(ligature, [color] { return color; }));
}

QIcon icon(const QString &ligature, std::function<QColor()> color) {
    return QIcon(new GlyphEngine(ligature, std::move(color)));
}

IconLabel::IconLabel(const QString &ligature, int px, QColor color, QWidget *parent)
    : QWidget(parent)
    , m_ligature(ligature)
    , m_px(px)
    , m_color(std::move(color)) {
    setFixedSize(px, px);
    setAttribute(Qt::WA_TranslucentBackground);
}

void IconLabel::setIcon(const QString &ligature) {
    if (ligature == m_ligature) return;
    m_ligature = ligature;
    update();
}

void IconLabel::setColor(const QColor &c) {
    if (c == m_color) return;
    m_color = c;
    update();
}

void IconLabel::setPixelSize(int px) {
    // m_px feeds both sizeHint() and the glyph size, so it has to change together with the fixed
    // size.
    m_px = px;
    setFixedSize(px, px);
    update();
}

void IconLabel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    paintIcon(p, rect(), m_ligature, m_px, m_color);
}

} // namespace kirondo::ui
