/*
 * Turns a press position into a half or whole star rating and a rating into glyph names and text:
 * x 15 on star 2 gives 2.5.
 */
#include "ui/screens/detail/detail_format.h"

namespace kirondo::ui::detail {

double starPick(int index, double x) { return x < kStarHalfWidth ? index + 0.5 : index + 1.0; }

QString starGlyph(int index, double chosen) {
    if (chosen >= index + 1) return QStringLiteral("star");
    if (chosen >= index + 0.5) return QStringLiteral("star_half");
    return QStringLiteral("star_border");
}

QString ratingText(double chosen) { return QString::number(chosen, 'f', 1); }

} // namespace kirondo::ui::detail
