#include "ui/app/warm_up.h"

#include "ui/theme/icons.h"
#include "ui/theme/theme.h"
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <memory>

namespace kirondo::ui {

namespace {

bool g_started = false;
bool g_lateStarted = false;

void runFrom(std::shared_ptr<std::vector<WarmUp::Step>> steps, std::size_t i, bool early);

std::vector<WarmUp::Step> &lateSteps() {
    static std::vector<WarmUp::Step> steps{
        // The clear buttons of line edits: their icon waits for its first
        // use, which would otherwise pay for reading the icon theme.
        [] { QApplication::style()->standardIcon(QStyle::SP_LineEditClearButton).availableSizes(); },
    };
    return steps;
}

// Starts the late steps on the turn after the watched widget's next paint.
class AfterPaint : public QObject {
public:
    explicit AfterPaint(QWidget *watched)
        : QObject(watched) {}
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::Paint && !m_done) {
            m_done = true;
            QTimer::singleShot(
                0, qApp, [] { runFrom(std::make_shared<std::vector<WarmUp::Step>>(lateSteps()), 0, false); });
            deleteLater();
        }
        return false;
    }

private:
    bool m_done = false;
};

// Painting a text loads the font's face and fills its glyph cache, which the
// first paint of the shell would otherwise do.
// A pixmap, not an image: it has the screen's resolution, so the fonts are
// loaded at the pixel sizes the windows ask for.
void paintSample(const QFont &font, const QString &text) {
    QPixmap pm(64, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QPointF(0, 24), text);
}

void runFrom(std::shared_ptr<std::vector<WarmUp::Step>> steps, std::size_t i, bool early) {
    if (i >= steps->size()) return;
    // Once the boot screen has given way, what the early steps would prepare
    // is prepared by the first paint of what follows it; a step left would
    // only hold that paint up.
    if (early && g_lateStarted) return;
    (*steps)[i]();
    QTimer::singleShot(0, qApp, [steps, i, early] { runFrom(steps, i + 1, early); });
}

} // namespace

std::vector<WarmUp::Step> WarmUp::steps() {
    // What the shell's construction asks for comes first, what its first
    // paint asks for after.
    return {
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
        [] {
            paintSample(styleFont(11.5, 600), QStringLiteral("Tatort"));
            paintSample(styleFont(10, 500), QStringLiteral("1:30"));
            paintSample(QApplication::font(), QStringLiteral("Suchen"));
        },
        [] { iconFontFamily(); },
        // The sizes of the sidebar's, the title bars' and the search field's glyphs.
        [] {
            QPixmap pm(20, 20);
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            for (int px : {15, 16, 17, 12})
                paintIcon(p, QRectF(0, 0, px, px), QStringLiteral("search"), px, Qt::black);
        },
    };
}

void WarmUp::start() {
    if (g_started) return;
    g_started = true;
    runFrom(std::make_shared<std::vector<Step>>(steps()), 0, true);
}

bool WarmUp::started() { return g_started; }

void WarmUp::addLateStep(Step step) { lateSteps().push_back(std::move(step)); }

void WarmUp::startLateAfterPaintOf(QWidget *shown) {
    if (g_lateStarted || !shown) return;
    g_lateStarted = true;
    shown->installEventFilter(new AfterPaint(shown));
    shown->update();
}

bool WarmUp::lateStarted() { return g_lateStarted; }

} // namespace kirondo::ui
