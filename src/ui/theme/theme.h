#pragma once
// Appearance: the user's theme choice, the grid-or-table choice, the effective
// brightness, the shared palette and the text styles. Every control takes its
// colours from here and re-styles when brightnessChanged() fires.
#include "core/observable.h"
#include <QColor>
#include <QFont>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kirondo::ui {

enum class AppTheme { system, light, dark };

// Stored form of a theme ("system", "light", "dark") and back; anything that is
// not exactly one of the three names gives nullopt.
QString themeName(AppTheme t);
std::optional<AppTheme> themeFromName(const QString &name);

// Shared observables, created on first use and kept for the run.
Observable<AppTheme> &kAppTheme(); // initially system
Observable<bool> &kGridMode();     // initially true (poster grid)

// Brightness of the desktop (true: dark). Fed by the desktop watcher; tests set it.
Observable<bool> &kSystemDark();

// The effective brightness: the user's choice, or the desktop's when system.
bool dark();
// Fires after dark() changed (the application palette is already updated then).
Notifier &brightnessChanged();

// Palette (opaque RGB unless said otherwise).
QColor textColor(bool dark);       // white / #1A1A1A
QColor secondaryColor(bool dark);  // #9A9A9A / #8E8E93
QColor accent();                   // #2563EB
QColor accent(qreal alpha);        // accent with transparency
QColor lineColor(bool dark);       // #3A3A3A / #D4D4D8
QColor sidebarColor(bool dark);    // #202020 / #EBEBEB
QColor backgroundColor(bool dark); // #1C1C1E / white: page background
QColor hoverFill(bool dark);       // faint fill under the pointer: white 7 % / black 6 %
QColor systemBlue();               // the platform tint of push buttons (#007AFF)
QColor panelColor(bool dark);      // pop-up panels: #2C2C2E / white

struct TextStyle {
    QFont font;
    QColor color;
};
// The type hierarchy in the default font and the text colour of the brightness.
TextStyle largeTitle(bool dark); // 26, 800
TextStyle title3(bool dark);     // 20, 700
TextStyle headline(bool dark);   // 17, 600
TextStyle bodyBold(bool dark);   // 13, 600
TextStyle body(bool dark);       // 13, 400
// A font of the default family at a point size and CSS weight (100..900).
QFont styleFont(qreal pointSize, int cssWeight);
// Qt style sheet fragment "font: ...; color: ...;" for labels.
QString css(const TextStyle &s);

// Preferences "app_theme" and "grid_mode". None of them ever throws: a failed
// read keeps the defaults, a failed write is ignored.
QCoro::Task<> loadPrefs();
QCoro::Task<> saveTheme(AppTheme theme);
QCoro::Task<> saveGridMode(bool value);

// Re-applies the application palette for the current brightness.
void applyAppPalette();

} // namespace kirondo::ui
