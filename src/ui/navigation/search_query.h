#pragma once
#include "core/observable.h"
#include <QString>

namespace kirondo::ui {

// The text of the current search: the sidebar's field publishes it, the search
// screen listens. Initially empty.
Observable<QString> &kSearchQuery();

} // namespace kirondo::ui
