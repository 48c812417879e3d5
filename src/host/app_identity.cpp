/*
 * Gives the running program its names and its window icon. setApplicationIdentity uses
 * applicationId both as desktop file name and as theme icon name, and passes the icon drawn by
 * logoIcon as the fallback.
 */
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
    // Each size is painted afresh rather than scaled from one picture.
    for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels, so it is cleared first.
        image.fill(Qt::transparent);
        QPainter p(&image);
        painter.paint(p, QSizeF(side, side));
        p.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

void setApplicationIdentity() {
    QApplication::setApplicationName(QStringLiteral("kirondo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kirondo"));
    QApplication::setApplicationVersion(QStringLiteral(KIRONDO_VERSION));
    QApplication::setDesktopFileName(applicationId());
    // The installed theme icon where there is one; the drawn logo otherwise
    // (a run from the build folder).
    QApplication::setWindowIcon(QIcon::fromTheme(applicationId(), logoIcon()));
}

} // namespace kirondo::host
