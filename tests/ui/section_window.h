#pragma once
// Set-up shared by the screen tests: the desktop services faked, and a shown
// window holding one section's page stack.
#include "support/fakes.h"
#include "ui/navigation/section_nav.h"

#include <QSize>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

namespace kirondo::test {

// The fakes, downloads going into `downloads`, pages changing without animation.
inline Fakes installScreenFakes(const QTemporaryDir &downloads) {
    Fakes fakes = installFakes();
    fakes.standardFolders->folder = downloads.path();
    ui::SectionNav::setAnimationMs(0);
    return fakes;
}

// A section page stack whose first page is `first`, shown in a window.
struct SectionWindow {
    QWidget window;
    ui::SectionNav *nav;
    explicit SectionWindow(QWidget *first, QSize size = {1000, 700}) {
        window.resize(size);
        auto *l = new QVBoxLayout(&window);
        l->setContentsMargins(0, 0, 0, 0);
        nav = new ui::SectionNav(first);
        l->addWidget(nav);
        window.show();
    }
};

} // namespace kirondo::test
