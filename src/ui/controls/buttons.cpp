/*
 * Creates the push buttons and keeps their look in step with the theme. The factory functions
 * apply a style sheet built from the current colours, build it again on a brightness change and
 * pass the action to connectAction(), which also decides whether the button is enabled.
 * viewToggle() starts from tBtn() but connects its own click handler, driven by the shared
 * kGridMode() value.
 */
#include "ui/controls/buttons.h"

#include "ui/controls/focus_ring.h"
#include "ui/theme/icons.h"
#include "ui/theme/listen.h"
#include "ui/theme/theme.h"
#include <QKeyEvent>

namespace kirondo::ui {

PushButton::PushButton(QWidget *parent)
    : QPushButton(parent) {
    // Starts the watcher that sets the "focusRing" property, on which the style sheets below
    // select.
    trackFocusRing();
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // An auto-default button in a dialog would also answer Return pressed in another field.
    setAutoDefault(false);
}

// With auto-default off, the base class cannot be relied on to click on Return, so that is done
// here. Combinations such as Ctrl+Return still go to the base class.
void PushButton::keyPressEvent(QKeyEvent *e) {
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && e->modifiers() == Qt::NoModifier) {
        if (isEnabled()) click();
        e->accept();
        return;
    }
    QPushButton::keyPressEvent(e);
}

namespace {

// The action moves into the connection and lives as long as it does; b as context ends it with the
// button. The lambda takes no argument, which drops the checked flag that clicked carries.
void connectAction(PushButton *b, std::function<void()> fn) {
    if (!fn) {
        b->setEnabled(false);
        return;
    }
    QObject::connect(b, &QPushButton::clicked, b, [fn = std::move(fn)] { fn(); });
}

QString tBtnCss() {
    const QString hover =
        dark() ? QStringLiteral("rgba(255,255,255,0.08)") : QStringLiteral("rgba(0,0,0,0.06)");
    // The transparent border reserves the pixel that the focus ring later colours, so the icon
    // does not shift when the ring appears.
    return QStringLiteral(
               "QPushButton { border: 1px solid transparent; border-radius: 6px; background: transparent; "
               "padding: 0px; } QPushButton:hover { background: %1; } "
               "QPushButton:pressed { background: %2; } QPushButton[focusRing=\"true\"] { border-color: %3; "
               "}")
        .arg(hover, dark() ? QStringLiteral("rgba(255,255,255,0.14)") : QStringLiteral("rgba(0,0,0,0.10)"),
             accent().name());
}

void setupTBtn(PushButton *b, const QString &iconName, const QString &tooltip) {
    // The colour is passed as a function that reads dark() when it is called, not as a value fixed
    // now.
    b->setIcon(icon(iconName, [] { return textColor(dark()); }));
    b->setIconSize(QSize(17, 17));
    b->setMinimumSize(28, 28);
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
}

} // namespace

PushButton *tBtn(const QString &iconName, const QString &tooltip, std::function<void()> onPressed,
                 QWidget *parent) {
    auto *b = new PushButton(parent);
    b->setFlat(true);
    setupTBtn(b, iconName, tooltip);
    b->setStyleSheet(tBtnCss());
    listen(b, brightnessChanged(), [b] { b->setStyleSheet(tBtnCss()); });
    connectAction(b, std::move(onPressed));
    return b;
}

namespace {
QString primaryCss() {
    // Each arg() call fills the lowest markers still open, so the order of the calls matters: the
    // first takes %1 and %2, then 13 * 0.75 puts 9.75 into %3, and the last two fill %4 and %5.
    return QStringLiteral(
               "QPushButton { background: %1; color: white; border: 1px solid %1; border-radius: 6px; "
               "padding: 0px 14px; font-size: %3pt; font-weight: 500; }"
               "QPushButton:hover { background: %2; } QPushButton:pressed { background: %2; }"
               "QPushButton[focusRing=\"true\"] { border: 2px solid %4; }"
               "QPushButton:disabled { background: %5; border-color: %5; }")
        .arg(systemBlue().name(), systemBlue().darker(115).name())
        .arg(13 * 0.75)
        .arg(dark() ? QStringLiteral("#9DC3FF") : QStringLiteral("#0B3D91"))
        .arg(secondaryColor(dark()).name());
}

// Same filling order as primaryCss(), but the font size is %2 here. %1 occurs twice, and one arg()
// replaces both.
QString secondaryCss() {
    return QStringLiteral(
               "QPushButton { background: transparent; color: %1; border: 1px solid transparent; "
               "border-radius: 6px; padding: 0px 10px; font-size: %2pt; }"
               "QPushButton:hover { color: %3; } QPushButton[focusRing=\"true\"] { border-color: %1; }"
               "QPushButton:disabled { color: %4; }")
        .arg(systemBlue().name())
        .arg(13 * 0.75)
        .arg(systemBlue().darker(120).name(), secondaryColor(dark()).name());
}
} // namespace

PushButton *primaryBtn(const QString &text, std::function<void()> onPressed, const QString &iconName,
                       QWidget *parent) {
    return makePrimary(new PushButton(parent), text, std::move(onPressed), iconName);
}

// Call this once for a button: a second call would connect another action beside the first, and a
// click would run both.
PushButton *makePrimary(PushButton *b, const QString &text, std::function<void()> onPressed,
                        const QString &iconName) {
    b->setText(text);
    if (!iconName.isEmpty()) {
        b->setIcon(icon(iconName, QColor(Qt::white)));
        b->setIconSize(QSize(16, 16));
    }
    b->setMinimumHeight(32);
    b->setStyleSheet(primaryCss());
    listen(b, brightnessChanged(), [b] { b->setStyleSheet(primaryCss()); });
    connectAction(b, std::move(onPressed));
    return b;
}

PushButton *secondaryBtn(const QString &text, std::function<void()> onPressed, QWidget *parent) {
    auto *b = new PushButton(parent);
    b->setText(text);
    b->setFlat(true);
    b->setMinimumHeight(32);
    b->setStyleSheet(secondaryCss());
    listen(b, brightnessChanged(), [b] { b->setStyleSheet(secondaryCss()); });
    connectAction(b, std::move(onPressed));
    return b;
}

PushButton *viewToggle(QWidget *parent) {
    auto *b = tBtn(QString(), QString(), {}, parent);
    // The empty action made connectAction() disable the button, so it has to be enabled again; its
    // click handler follows below.
    b->setEnabled(true);
    // The mode the button was last built with; a press offers the other one.
    auto built = std::make_shared<bool>(kGridMode().value());
    // Both lambdas share ownership of the flag, so it outlives this function. While the grid
    // shows, the flag is true and the button offers "Als Tabelle"; a press then sets the mode to
    // false.
    auto rebuild = [b, built] {
        *built = kGridMode().value();
        const QString tip = *built ? QStringLiteral("Als Tabelle") : QStringLiteral("Als Raster");
        setupTBtn(b, *built ? QStringLiteral("format_list_bulleted") : QStringLiteral("grid_view"), tip);
    };
    rebuild();
    listen(b, kGridMode(), rebuild);
    QObject::connect(b, &QPushButton::clicked, b, [built] {
        // Taken before set(), because the change can run rebuild, which overwrites the flag;
        // saveGridMode() must still get the same value.
        const bool next = !*built;
        kGridMode().set(next);
        saveGridMode(next);
    });
    return b;
}

} // namespace kirondo::ui
