#pragma once
// Material Icons, compiled into the library: a ligature name ("tv", "search",
// "chevron_left" …) drawn in this font becomes one glyph.
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QWidget>
#include <functional>

namespace kirondo::ui {

// The icon font at a pixel size (loads the font on first use).
QFont iconFont(qreal px);
// Family name of the icon font, empty if it could not be loaded.
QString iconFontFamily();

// One glyph in a square of px logical pixels, for the device pixel ratio given.
QPixmap iconPixmap(const QString &ligature, int px, const QColor &color, qreal dpr = 1.0);
// A fixed-colour icon.
QIcon icon(const QString &ligature, const QColor &color);
// An icon whose colour is asked each time it is painted, so it follows the
// brightness without being rebuilt (e.g. [] { return textColor(dark()); }).
QIcon icon(const QString &ligature, std::function<QColor()> color);

// Draws a glyph centred in rect.
void paintIcon(class QPainter &p, const QRectF &rect, const QString &ligature, qreal px, const QColor &color);

// A square glyph view.
class IconLabel : public QWidget {
    Q_OBJECT
public:
    IconLabel(const QString &ligature, int px, QColor color, QWidget *parent = nullptr);
    void setIcon(const QString &ligature);
    void setColor(const QColor &c);
    void setPixelSize(int px);
    QString ligature() const { return m_ligature; }
    QColor color() const { return m_color; }
    QSize sizeHint() const override { return {m_px, m_px}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_ligature;
    int m_px;
    QColor m_color;
};

} // namespace kirondo::ui
