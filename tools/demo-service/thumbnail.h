#pragma once
#include <QByteArray>
#include <QColor>
#include <QString>

namespace kirondo::demo {

struct ThumbnailText {
    QString title;
    QString series; // may be empty
    QString channel;
};

// A 16:9 PNG picture: a gradient in the channel's colour with the texts on it.
// Needs a QGuiApplication (fonts), which may run on the offscreen platform.
QByteArray renderThumbnail(const ThumbnailText &text, const QColor &colour, quint64 seed, int width = 480,
                           int height = 270);

} // namespace kirondo::demo
