#include "host/app_identity.h"

#include "ui/controls/kirondo_logo.h"
#include "ui/theme/theme.h"
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace kirondo::host {

QString applicationId() { return QStringLiteral(KIRONDO_APP_ID); }

QIcon logoIcon() {
    QIcon icon;
    const ui::LogoPainter painter(ui::accent());
    for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        painter.paint(p, QSizeF(side, side));
        p.end();
        // Kept in the X11 icon's own format (not premultiplied): the window
        // system integration converts every size each time it sends the icon,
        // which it does twice as the window is created.
        icon.addPixmap(
            QPixmap::fromImage(image.convertToFormat(QImage::Format_ARGB32), Qt::NoFormatConversion));
    }
    return icon;
}

void setApplicationIdentity() {
    QApplication::setApplicationName(QStringLiteral("kirondo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kirondo"));
    QApplication::setApplicationVersion(QStringLiteral(KIRONDO_VERSION));
    QApplication::setDesktopFileName(applicationId());
    // The drawn logo, which the installed icon files are drawn from; the
    // theme's icon replaces it once the first screen is out
    // (applyThemeWindowIcon), since finding it reads the theme's index.
    QApplication::setWindowIcon(logoIcon());
}

void applyThemeWindowIcon() {
    // As QIcon::fromTheme with a fallback: an entry without sizes is none.
    const QIcon themed = QIcon::fromTheme(applicationId());
    if (!themed.isNull() && !themed.availableSizes().isEmpty()) QApplication::setWindowIcon(themed);
}

} // namespace kirondo::host
