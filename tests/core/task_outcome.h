#pragma once
// Runs a task to its end in a nested event loop and keeps either its value or
// the message of the kirondo::Error it failed with (QCoro::waitFor alone would
// lose a failure and never return).
#include "core/error.h"

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>

namespace kirondo::test {

template <typename T> struct Outcome {
    std::optional<T> value;
    std::optional<QString> error;
    bool ok() const { return value.has_value(); }
};

template <typename T> QCoro::Task<Outcome<T>> captureOutcome(QCoro::Task<T> task) {
    Outcome<T> out;
    try {
        out.value = co_await task;
    } catch (const Error &e) {
        out.error = e.message();
    } catch (const std::exception &e) {
        out.error = QString::fromUtf8(e.what()) + QLatin1String(" (not a kirondo::Error)");
    }
    co_return out;
}

template <typename T> Outcome<T> runTask(QCoro::Task<T> task) {
    return QCoro::waitFor(captureOutcome(std::move(task)));
}

} // namespace kirondo::test
