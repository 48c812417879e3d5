#pragma once
// The names under which the desktop knows Kirondo.
#include <QIcon>
#include <QImage>
#include <QList>
#include <QString>

namespace kirondo::host {

// The desktop entry's id without ".desktop"; also the icon's name and the
// application id of the window on Wayland.
QString applicationId();

// Name, display name, version and desktop entry of the running program. The
// name is the X11 window class, which the desktop entry's StartupWMClass
// names, so the desktop groups the window with its entry. Needs the
// application object.
void setApplicationNames();

// The window icon from the desktop's icon theme (the installed icon, or the
// person's theme's own), where the theme has one.
void applyThemeWindowIcon();

// The logo at the usual icon sizes, for desktops that take the icon from the
// window rather than from the installed theme.
QIcon logoIcon();
// Its pictures (drawn on any thread) and the icon made of them.
QList<QImage> logoImages();
QIcon iconFrom(const QList<QImage> &images);

} // namespace kirondo::host
