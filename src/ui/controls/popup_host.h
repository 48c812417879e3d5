#pragma once
// Where pop-up lists and menus of a control are placed. A page stack provides
// it, so controls can open pop-ups above the pages without depending on the
// stack itself.
#include <QMetaObject>
#include <functional>

class QObject;
class QWidget;

namespace kirondo::ui {

class PopupHost {
public:
    // Layer above the pages; its children show on top of them.
    virtual QWidget *popupLayer() const = 0;
    // Calls f with each screen that leaves the host (before it is deleted), for
    // as long as context lives.
    virtual QMetaObject::Connection onScreenLeaving(QObject *context, std::function<void(QWidget *)> f) = 0;

    // The nearest host holding w, or nullptr.
    static PopupHost *of(const QWidget *w);

protected:
    ~PopupHost() = default;
};

} // namespace kirondo::ui
