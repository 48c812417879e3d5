#pragma once
// Asks the platform's store for its rating prompt from the 5th start on, at
// most once in 60 days.
#include <qcoro/qcorotask.h>

namespace kirondo {

class ReviewHelper {
public:
    // Counts this start, then maybe requests the prompt. Never fails.
    static QCoro::Task<> maybeRequestReview();
};

} // namespace kirondo
