/*
 * Climbs from w's parent, skipping w itself, and cross-casts each ancestor since PopupHost is no
 * QWidget.
 */
#include "ui/controls/popup_host.h"

#include <QWidget>

namespace kirondo::ui {

PopupHost *PopupHost::of(const QWidget *w) {
    for (auto *p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
        if (auto *host = dynamic_cast<PopupHost *>(p)) return host;
    return nullptr;
}

} // namespace kirondo::ui
