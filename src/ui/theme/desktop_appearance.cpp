/*
 * Reduces the desktop palette and the settings portal's answers to one boolean in kSystemDark().
 * start() publishes the palette's answer first, then askPortal() subscribes to changes and reads
 * the current value. The reply and later signals take the same path through schemeFromVariant()
 * and applyScheme(). start() has to run before applyAppPalette(), which replaces the palette it
 * reads.
 */
#include "ui/theme/desktop_appearance.h"

#include "ui/theme/theme.h"
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QTimer>

namespace kirondo::ui {

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
constexpr int kPortalTimeoutMs = 1500;

// A cheap test before any D-Bus call: the address variable, or else a socket named bus in the
// runtime directory. It is just a hint, so askPortal() still checks the connection.
bool sessionBusLikely() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}
} // namespace

DesktopAppearance &DesktopAppearance::instance() {
    // Never deleted, so no destructor runs during static destruction, when the application object
    // may be gone.
    static DesktopAppearance *a = new DesktopAppearance(); // lives to the end of the run
    return *a;
}

std::optional<bool> DesktopAppearance::darkFromScheme(uint scheme) {
    if (scheme == 1) return true;
    if (scheme == 2) return false;
    return std::nullopt;
}

// Read can wrap the value twice, while the signal wraps it once. A variant holding a variant
// holding 1 takes two passes to reach 1. The depth limit bounds the loop, and a value that is no
// number gives nullopt.
std::optional<uint> DesktopAppearance::schemeFromVariant(const QVariant &v) {
    QVariant cur = v;
    for (int depth = 0; depth < 4 && cur.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        cur = qvariant_cast<QDBusVariant>(cur).variant();
    bool ok = false;
    const uint n = cur.toUInt(&ok);
    if (!ok) return std::nullopt;
    return n;
}

// Two cases end at the palette's answer: no readable scheme, and a scheme without a preference.
// With a light palette, scheme 0 therefore sets false.
void DesktopAppearance::applyScheme(std::optional<uint> scheme) {
    const auto fromPortal = scheme ? darkFromScheme(*scheme) : std::nullopt;
    kSystemDark().set(fromPortal.value_or(m_paletteDark));
}

void DesktopAppearance::start() {
    if (m_started) return;
    m_started = true;
    // The desktop palette as the platform gave it, before the app sets its own.
    const QPalette pal = QGuiApplication::palette();
    // A window darker than its text means a dark desktop; equal lightness counts as light.
    m_paletteDark = pal.color(QPalette::Window).lightness() < pal.color(QPalette::WindowText).lightness();
    kSystemDark().set(m_paletteDark);
    // The zero timer fires once the event loop runs, so start() returns before the bus is touched.
    if (sessionBusLikely()) QTimer::singleShot(0, this, [this] { askPortal(); });
}

void DesktopAppearance::askPortal() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // Subscribing before reading leaves no gap in which a change could be missed.
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QDBusMessage)));
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    msg << kNamespace << kKey;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(msg, kPortalTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        // Deleted later, not here, because the watcher is still emitting this signal.
        w->deleteLater();
        QDBusPendingReply<QVariant> reply = *w;
        if (reply.isError()) return; // no portal: the palette's answer stays
        applyScheme(schemeFromVariant(reply.value()));
    });
}

void DesktopAppearance::onSettingChanged(const QDBusMessage &message) {
    const QList<QVariant> args = message.arguments();
    // The portal sends this signal for other settings too. The count is checked first so that the
    // indexing stays in range.
    if (args.size() != 3 || args[0].toString() != kNamespace || args[1].toString() != kKey) return;
    applyScheme(schemeFromVariant(args[2]));
}

} // namespace kirondo::ui
