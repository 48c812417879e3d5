/*
 * Serves the time from one process-wide replaceable function, or from the system clock while that
 * is empty.
 */
#include "core/clock.h"

#include <chrono>

namespace kirondo::clock {
namespace {
Source &source() {
    // Built on first use, so calls during static initialisation work too.
    static Source s;
    return s;
}
} // namespace

qint64 nowMicros() {
    if (const auto &s = source()) return s();
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void setSourceForTesting(Source s) { source() = std::move(s); }

} // namespace kirondo::clock
