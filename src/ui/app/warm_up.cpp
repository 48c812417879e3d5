#include "ui/app/warm_up.h"

#include "ui/theme/icons.h"
#include "ui/theme/theme.h"
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <memory>

namespace kirondo::ui {

namespace {

bool g_started = false;

// Painting a text loads the font's face and fills its glyph cache, which the
// first paint of the shell would otherwise do.
void paintSample(const QFont &font, const QString &text) {
    QImage img(64, 32, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QPointF(0, 24), text);
}

void runFrom(std::shared_ptr<std::vector<WarmUp::Step>> steps, std::size_t i) {
    if (i >= steps->size()) return;
    (*steps)[i]();
    QTimer::singleShot(0, qApp, [steps, i] { runFrom(steps, i + 1); });
}

} // namespace

std::vector<WarmUp::Step> WarmUp::steps() {
    return {
        [] { iconFontFamily(); },
        [] {
            QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            QPainter p(&img);
            paintIcon(p, QRectF(0, 0, 15, 15), QStringLiteral("search"), 15, Qt::black);
        },
        // Sizes and weights of the shell's texts (sidebar, title bars, cards, rows).
        [] {
            paintSample(styleFont(13, 400), QStringLiteral("Beliebt Sender"));
            paintSample(styleFont(13, 600), QStringLiteral("Beliebt Sender"));
        },
        [] {
            paintSample(styleFont(20, 700), QStringLiteral("Beliebt"));
            paintSample(styleFont(11, 600), QStringLiteral("TITEL"));
        },
        [] {
            paintSample(styleFont(12.5, 400), QStringLiteral("12.03.2025"));
            paintSample(styleFont(11, 400), QStringLiteral("Das Erste"));
        },
        // The search field's clear button asks the desktop's icon theme.
        [] { QApplication::style()->standardIcon(QStyle::SP_LineEditClearButton); },
    };
}

void WarmUp::start() {
    if (g_started) return;
    g_started = true;
    runFrom(std::make_shared<std::vector<Step>>(steps()), 0);
}

bool WarmUp::started() { return g_started; }

} // namespace kirondo::ui
