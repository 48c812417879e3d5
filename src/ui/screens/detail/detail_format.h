#pragma once
// Small rules of the detail screen that need no widgets: the star picks and
// texts of the rating box.
#include <QPair>
#include <QString>

namespace kirondo::ui::detail {

// One download choice: label (a quality name) and the address of the video file.
using Quality = QPair<QString, QString>;
// The menu's choice that saves the item's subtitles beside the video.
inline const QString kSubtitleChoice = QStringLiteral("Untertitel (SRT)");

// Star control geometry: a 26 wide glyph and 4 of space form the click area.
inline constexpr int kStarSize = 26;
inline constexpr int kStarGap = 4;
inline constexpr int kStarHalfWidth = 16;

// The rating picked by pressing at x (from the control's left edge) on the
// star with the given index (0..4): the left 16 give the half star.
double starPick(int index, double x);

// Glyph of the star with the given index for a chosen rating:
// "star", "star_half" or "star_border".
QString starGlyph(int index, double chosen);

// A chosen rating with one decimal: "0.5", "3.0".
QString ratingText(double chosen);

} // namespace kirondo::ui::detail
