#pragma once
// Ties a Notifier listener to a QObject's life: the listener is removed when
// the object is destroyed, so views never outlive their registrations.
#include "core/observable.h"
#include <QObject>
#include <functional>

namespace kirondo::ui {

inline void listen(QObject *owner, Notifier &notifier, std::function<void()> fn) {
    const auto handle = notifier.addListener(std::move(fn));
    QObject::connect(owner, &QObject::destroyed, [&notifier, handle] { notifier.removeListener(handle); });
}

} // namespace kirondo::ui
