#pragma once
// Screens that lists and other screens open without including them. Each is
// declared here, below the lists, and defined beside the screen it opens
// (screens/detail/open_detail.cpp, screens/channels/open_series.cpp), so the
// folders of src/ui include each other one way only.
#include "wire/json.h"

class QString;
class QWidget;

namespace kirondo::ui {

// Pushes the detail screen of item (its "id" read as integer, 0 when missing
// or not a number) onto the page stack that shows from.
void openDetail(QWidget *from, const Json &item);

// Pushes the episode list of a series onto the page stack that shows from.
void openSeries(QWidget *from, const QString &seriesId, const QString &title);

} // namespace kirondo::ui
