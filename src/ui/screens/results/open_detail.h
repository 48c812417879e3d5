#pragma once
#include "core/json.h"

class QWidget;

namespace kirondo::ui {

// Pushes the detail screen of item (its "id" read as integer, 0 when missing
// or not a number) onto the page stack that shows from.
void openDetail(QWidget *from, const Json &item);

} // namespace kirondo::ui
