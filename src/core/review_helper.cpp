#include "core/review_helper.h"

#include "core/clock.h"
#include "core/error.h"
#include "core/platform/services.h"

#include <QString>

namespace kirondo {
namespace {
constexpr qint64 kMinStarts = 5;
constexpr qint64 kMinIntervalMs = 60LL * 86'400'000; // 60 whole days
} // namespace

QCoro::Task<> ReviewHelper::maybeRequestReview() {
    try {
        auto &store = platform::preferenceStore();
        const qint64 count = store.getInt(QString::fromLatin1("launch_count")).value_or(0) + 1;
        store.setInt(QString::fromLatin1("launch_count"), count);
        if (count < kMinStarts) co_return;

        const qint64 lastAsked = store.getInt(QString::fromLatin1("review_last_asked_ms")).value_or(0);
        // Fewer than 60 whole days since the last request blocks the prompt; a
        // time in the future counts as fewer. Compared without subtracting the
        // stored value so that no odd value can overflow.
        if (lastAsked != 0 && lastAsked > clock::nowMillis() - kMinIntervalMs) co_return;

        auto &review = platform::storeReview();
        if (!review.isAvailable()) co_return;
        review.requestReview();
        store.setInt(QString::fromLatin1("review_last_asked_ms"), clock::nowMillis());
    } catch (...) {
        logCaught("asking for a review");
        // Silent: whatever was stored stays.
    }
}

} // namespace kirondo
