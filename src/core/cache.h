#pragma once
// The channel and category lists for the whole run, kept in the preference
// store for up to 30 days.
#include "core/json.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace kirondo {

class Cache {
public:
    // Lists of channel and category records; empty arrays until filled. Both
    // are replaced as a whole, never edited in place.
    static const Json &ch();
    static const Json &cat();

    // Fills the lists from the stored copy when it is fresh and readable,
    // otherwise by refresh(). Never fails.
    static QCoro::Task<> init();
    // Fetches both lists and stores them with the time. Never fails; a refresh
    // that fails halfway stores nothing.
    static QCoro::Task<> refresh();

    // Display name of a channel id (a number or a text holding one):
    // the "name" of the first listed channel with that id, else "Sender " +
    // the argument's text form.
    static QString chName(const Json &id);

    static void setForTesting(Json ch, Json cat);
};

} // namespace kirondo
