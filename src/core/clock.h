#pragma once
#include <QtGlobal>
#include <functional>

namespace kirondo::clock {

// Wall-clock time in microseconds since the Unix epoch. Tests replace the source
// to move time without sleeping.
qint64 nowMicros();
inline qint64 nowMillis() { return nowMicros() / 1000; }

using Source = std::function<qint64()>;
// Empty source restores the real clock.
void setSourceForTesting(Source source);

} // namespace kirondo::clock
