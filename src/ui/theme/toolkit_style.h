#pragma once
// The program's widget style: Fusion, with standard icons that are looked up
// in the desktop's icon theme only when first drawn. The first look-up reads
// the theme's index, which costs more than building the whole shell; a line
// edit's clear button asks for its icon when it is created but shows it only
// once there is text to clear.
#include <QIcon>
#include <QProxyStyle>
#include <functional>

class QLineEdit;

namespace kirondo::ui {

// An icon that asks make() for the real one the first time anyone needs its
// sizes or pixels; until then it costs nothing.
QIcon deferredIcon(std::function<QIcon()> make);

class ToolkitStyle : public QProxyStyle {
    Q_OBJECT
public:
    // Takes ownership of base.
    explicit ToolkitStyle(QStyle *base);
    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};

// Skips the paints of edit's clear button while the field is empty and no
// clear icon was looked up yet: the button is then fully transparent, and its
// paint would read the icon theme for nothing. Call after enabling the button.
void skipEmptyClearButtonPaints(QLineEdit *edit);

// Whether a clear icon has been looked up in this run.
bool clearIconLookedUp();

} // namespace kirondo::ui
