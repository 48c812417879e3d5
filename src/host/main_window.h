#pragma once
// The program's one window: title "Kirondo", minimum 900 by 650, first frame
// by the sizing rule; the library's root view fills it.
#include "ui/controls/accessible.h"

#include <QWidget>
#include <optional>

namespace kirondo::host {

// A frame named "Kirondo" to assistive technology.
class MainWindow : public QWidget, public ui::Accessible {
    Q_OBJECT
public:
    QAccessible::Role accessibleRole() const override { return QAccessible::Window; }
    explicit MainWindow(QWidget *parent = nullptr);
    // Applies the first-size rule to the current frame on the primary screen.
    void applyFirstSize();
    // Creates the native window ahead of show(), which would create it, so
    // that what is set next goes to it once.
    void createNativeWindow() { create(); }
    // Content area for the library's root view.
    QWidget *content() const { return const_cast<MainWindow *>(this); }
};

} // namespace kirondo::host
