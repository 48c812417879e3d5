#include "host/main_window.h"

#include "host/window_sizing.h"
#include "ui/controls/accessible.h"
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace kirondo::host {

MainWindow::MainWindow(QWidget *parent)
    : QWidget(parent) {
    ui::installAccessibleFactory();
    setWindowTitle(QStringLiteral("Kirondo"));
    setAccessibleName(QStringLiteral("Kirondo"));
    setMinimumSize(kMinimumWindowSize.toSize());
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    // A frame the rule will replace; the first size always comes from the rule.
    resize(kMinimumWindowSize.toSize());
}

void MainWindow::applyFirstSize() {
    std::optional<QRectF> area;
    if (auto *screen = QGuiApplication::primaryScreen()) area = QRectF(screen->availableGeometry());
    const QRectF frame = firstWindowFrame(QRectF(geometry()), area);
    // Window sizes are whole pixels; fractions of the rule (658.75) round.
    setGeometry(frame.toRect());
}

} // namespace kirondo::host
