#pragma once
// The channel and category lists for the whole run, kept in the preference
// store for up to 30 days together with the identity of the service that gave
// them: another service's lists are never reused.
#include "core/observable.h"
#include "wire/json.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace kirondo {

class Cache {
public:
    // Lists of channel and category records; empty arrays until filled. Both
    // are replaced as a whole, never edited in place.
    static const Json &ch();
    static const Json &cat();

    // A generation counter, bumped whenever ch or cat is replaced: views that
    // show channel names, the channel selector or category tiles follow it.
    static Observable<int> &changed();

    // Fills the lists from the stored copy when it is fresh, readable and
    // from the current service (Settings::identity()), otherwise by refresh().
    // Never fails. When that refresh fails, the next successful content
    // answer (Api::answered) starts another one.
    static QCoro::Task<> init();
    // Fetches both lists and stores them with the service identity and the
    // time. Never fails; a refresh that fails halfway stores nothing.
    static QCoro::Task<> refresh();

    // Display name of a channel id (a number or a text holding one):
    // the "name" of the first listed channel with that id, else "Sender " +
    // the argument's text form. An id that is not listed has the channel list
    // fetched again, once per run and not while a fetch is under way; the
    // answer arrives through changed().
    static QString chName(const Json &id);

    // Whether a fetch of the lists is under way or about to start.
    static bool fetching();

    // Sets both lists and forgets the run's state (the one fetch for an
    // unknown channel, a failed start-up fetch).
    static void setForTesting(Json ch, Json cat);
};

} // namespace kirondo
