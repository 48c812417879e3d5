#include "host/app_identity.h"

#include "ui/controls/kirondo_logo.h"
#include "ui/theme/theme.h"
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace kirondo::host {

QString applicationId() { return QStringLiteral(KIRONDO_APP_ID); }

QList<QImage> logoImages() {
    QList<QImage> images;
    const ui::LogoPainter painter(ui::accent());
    for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        painter.paint(p, QSizeF(side, side));
        p.end();
        // The X11 icon's own format (not premultiplied): the window system
        // integration would convert every size each time it sends it.
        images << image.convertToFormat(QImage::Format_ARGB32);
    }
    return images;
}

QIcon iconFrom(const QList<QImage> &images) {
    QIcon icon;
    for (const QImage &image : images)
        icon.addPixmap(QPixmap::fromImage(image, Qt::NoFormatConversion));
    return icon;
}

QIcon logoIcon() { return iconFrom(logoImages()); }

void setApplicationNames() {
    QApplication::setApplicationName(QStringLiteral("kirondo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kirondo"));
    QApplication::setApplicationVersion(QStringLiteral(KIRONDO_VERSION));
    QApplication::setDesktopFileName(applicationId());
}

void applyThemeWindowIcon() {
    // As QIcon::fromTheme with a fallback: an entry without sizes is none.
    const QIcon themed = QIcon::fromTheme(applicationId());
    if (!themed.isNull() && !themed.availableSizes().isEmpty()) QApplication::setWindowIcon(themed);
}

} // namespace kirondo::host
