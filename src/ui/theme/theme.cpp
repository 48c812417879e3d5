/*
 * Holds the user's theme choice and the desktop's brightness as shared observables and reduces
 * them to one light-or-dark answer. A change to either reaches the Brightness tracker, which
 * compares old and new brightness and, on a flip, rebuilds the application palette before it
 * notifies its listeners. The tracker exists only from the first call to dark() or
 * brightnessChanged(). The colour helpers keep no state: callers pass the brightness in. Loading
 * and saving go through the preference store and catch failures instead of passing them on.
 */
#include "ui/theme/theme.h"

#include "core/error.h"
#include "core/platform/services.h"
#include <QApplication>
#include <QPalette>

namespace kirondo::ui {

QString themeName(AppTheme t) {
    switch (t) {
    case AppTheme::light:
        return QStringLiteral("light");
    case AppTheme::dark:
        return QStringLiteral("dark");
    case AppTheme::system:
        break;
    }
    return QStringLiteral("system");
}

// Compares against themeName() itself, so both directions share one spelling. The match is
// case-sensitive: "Dark" gives nullopt.
std::optional<AppTheme> themeFromName(const QString &name) {
    for (AppTheme t : {AppTheme::system, AppTheme::light, AppTheme::dark})
        if (themeName(t) == name) return t;
    return std::nullopt;
}

Observable<AppTheme> &kAppTheme() {
    static Observable<AppTheme> v(AppTheme::system);
    return v;
}

Observable<bool> &kGridMode() {
    static Observable<bool> v(true);
    return v;
}

Observable<bool> &kSystemDark() {
    static Observable<bool> v(false);
    return v;
}

namespace {

bool computeDark() {
    switch (kAppTheme().value()) {
    case AppTheme::light:
        return false;
    case AppTheme::dark:
        return true;
    case AppTheme::system:
        break;
    }
    return kSystemDark().value();
}

// Tracks the effective brightness and tells listeners only when it flips.
struct Brightness {
    Notifier changed;
    // Must be computeDark(), not dark(): dark() would enter brightness() again while its static
    // object is still being built. The starting value is only recorded; the tracker applies no
    // palette and tells nobody until the first flip.
    bool last = computeDark();
    Brightness() {
        kAppTheme().addListener([this] { update(); });
        kSystemDark().addListener([this] { update(); });
    }
    void update() {
        const bool now = computeDark();
        // A new theme need not change the brightness: going from system on a dark desktop to dark
        // gives true both times and ends here.
        if (now == last) return;
        // Stored before the calls below, so a listener that switches the theme back starts a
        // nested update that compares with the new value and sees the flip.
        last = now;
        applyAppPalette();
        changed.notify();
    }
};

Brightness &brightness() {
    static Brightness b;
    return b;
}

} // namespace

// The result of brightness() is dropped; the call only makes sure the tracker is listening from
// the first query on.
bool dark() {
    // Computed, not cached: right also for listeners of kAppTheme that run
    // before the brightness tracker heard of the change.
    brightness();
    return computeDark();
}

Notifier &brightnessChanged() { return brightness().changed; }

QColor textColor(bool dark) { return dark ? QColor(Qt::white) : QColor(0x1A, 0x1A, 0x1A); }
QColor secondaryColor(bool dark) { return dark ? QColor(0x9A, 0x9A, 0x9A) : QColor(0x8E, 0x8E, 0x93); }
QColor accent() { return QColor(0x25, 0x63, 0xEB); }
// alpha runs from 0, invisible, to 1, opaque.
QColor accent(qreal alpha) {
    QColor c = accent();
    c.setAlphaF(float(alpha));
    return c;
}
QColor lineColor(bool dark) { return dark ? QColor(0x3A, 0x3A, 0x3A) : QColor(0xD4, 0xD4, 0xD8); }
QColor sidebarColor(bool dark) { return dark ? QColor(0x20, 0x20, 0x20) : QColor(0xEB, 0xEB, 0xEB); }
QColor backgroundColor(bool dark) { return dark ? QColor(0x1C, 0x1C, 0x1E) : QColor(Qt::white); }
// The alpha is rounded to a whole byte: 0.07 * 255 = 17.85 becomes 18, 0.06 * 255 = 15.3 becomes
// 15.
QColor hoverFill(bool dark) {
    return dark ? QColor(255, 255, 255, qRound(0.07 * 255)) : QColor(0, 0, 0, qRound(0.06 * 255));
}
QColor systemBlue() { return QColor(0x00, 0x7A, 0xFF); }
QColor panelColor(bool dark) { return dark ? QColor(0x2C, 0x2C, 0x2E) : QColor(Qt::white); }

// The family comes from the application font at the time of the call; fonts already returned do
// not follow a later change. A size of 13 becomes 9.75 points.
QFont styleFont(qreal pixelSize, int cssWeight) {
    QFont f = QApplication::font();
    // Sizes are logical pixels; points at the standard 96 dpi keep fractions (12.5).
    f.setPointSizeF(pixelSize * 0.75);
    f.setWeight(QFont::Weight(cssWeight));
    return f;
}

TextStyle largeTitle(bool dark) { return {styleFont(26, 800), textColor(dark)}; }
TextStyle title3(bool dark) { return {styleFont(20, 700), textColor(dark)}; }
TextStyle headline(bool dark) { return {styleFont(17, 600), textColor(dark)}; }
TextStyle bodyBold(bool dark) { return {styleFont(13, 600), textColor(dark)}; }
TextStyle body(bool dark) { return {styleFont(13, 400), textColor(dark)}; }

// With light body text this gives "font-size: 9.75pt; font-weight: 400; color: #ff1a1a1a;". The
// alpha byte comes first, as Qt style sheets expect, unlike in web CSS.
QString css(const TextStyle &s) {
    return QStringLiteral("font-size: %1pt; font-weight: %2; color: %3;")
        .arg(s.font.pointSizeF())
        .arg(s.font.weight())
        .arg(s.color.name(QColor::HexArgb));
}

// Nothing is awaited, so the body runs to its end inside the call. The theme is set before the
// grid choice is read, so it stays if that read throws.
QCoro::Task<> loadPrefs() {
    try {
        auto &store = platform::preferenceStore();
        const auto theme = store.getString(QStringLiteral("app_theme")).value_or(QStringLiteral("system"));
        // A missing entry and an unknown name both end as system.
        kAppTheme().set(themeFromName(theme).value_or(AppTheme::system));
        kGridMode().set(store.getBool(QStringLiteral("grid_mode")).value_or(true));
    } catch (...) {
        logCaught("reading the appearance preferences");
        // Defaults (or what was read so far) hold for this run.
    }
    co_return;
}

// Writes only the store; kAppTheme() is left for the caller to set. Storing the name, not the enum
// number, keeps old entries readable if AppTheme is reordered.
QCoro::Task<> saveTheme(AppTheme theme) {
    try {
        platform::preferenceStore().setString(QStringLiteral("app_theme"), themeName(theme));
    } catch (...) {
        logCaught("storing the appearance");
        // The choice holds for this run only.
    }
    co_return;
}

QCoro::Task<> saveGridMode(bool value) {
    try {
        platform::preferenceStore().setBool(QStringLiteral("grid_mode"), value);
    } catch (...) {
        logCaught("storing the grid or table choice");
        // The choice holds for this run only.
    }
    co_return;
}

void applyAppPalette() {
    // With no application object, or one that is not a QApplication, there is no widget palette to
    // set; the observables and colours still work.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) return;
    const bool d = dark();
    QPalette p;
    const QColor text = textColor(d), bg = backgroundColor(d), sec = secondaryColor(d);
    const QColor base = d ? QColor(0x2C, 0x2C, 0x2E) : QColor(Qt::white);
    const QColor button = d ? QColor(0x3A, 0x3A, 0x3C) : QColor(0xF2, 0xF2, 0xF7);
    p.setColor(QPalette::Window, bg);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, d ? QColor(0x24, 0x24, 0x26) : QColor(0xF7, 0xF7, 0xF8));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, sec);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, d ? QColor(0x2C, 0x2C, 0x2E) : QColor(0xFF, 0xFF, 0xF0));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Highlight, accent());
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, accent());
    p.setColor(QPalette::Mid, lineColor(d));
    p.setColor(QPalette::Dark, lineColor(d));
    p.setColor(QPalette::Light, d ? QColor(0x48, 0x48, 0x4A) : QColor(Qt::white));
    p.setColor(QPalette::Midlight, d ? QColor(0x40, 0x40, 0x42) : QColor(0xE5, 0xE5, 0xEA));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0, 90));
    // setColor() without a group writes all groups, so the dimmed disabled text must come after
    // the roles above or it would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, sec);
    QApplication::setPalette(p);
}

} // namespace kirondo::ui
