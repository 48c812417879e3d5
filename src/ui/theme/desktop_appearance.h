#pragma once
// Follows the desktop's light/dark setting into kSystemDark(): the
// freedesktop portal's "color-scheme" (asked asynchronously with a short time
// limit, then its change signal), else the lightness of the desktop palette.
// Start-up never waits for it; without a session bus only the palette counts.
#include <QObject>
#include <optional>

#include <QDBusMessage>

namespace kirondo::ui {

class DesktopAppearance : public QObject {
    Q_OBJECT
public:
    static DesktopAppearance &instance();
    // Takes the palette's answer now and asks the portal in the background.
    void start();
    // The portal's value: 1 prefers dark, 2 prefers light, anything else
    // leaves the choice to the palette.
    static std::optional<bool> darkFromScheme(uint scheme);
    // Unwraps nested D-Bus variants to the scheme number.
    static std::optional<uint> schemeFromVariant(const QVariant &v);
    // Applies a scheme from the portal (nullopt: back to the palette's answer).
    void applyScheme(std::optional<uint> scheme);
    bool paletteSaysDark() const { return m_paletteDark; }

public Q_SLOTS:
    // The portal's SettingChanged(namespace, key, value) signal. Taken as the
    // whole message: a slot with a QDBusVariant parameter sometimes failed to
    // connect while the D-Bus types were still being registered.
    void onSettingChanged(const QDBusMessage &message);

private:
    DesktopAppearance() = default;
    void askPortal();
    bool m_started = false;
    bool m_paletteDark = false;
};

} // namespace kirondo::ui
