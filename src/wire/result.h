#pragma once
// A value or the reason there is none, for the steps of the film list and
// the service that can fail: the caller cannot take the value without
// having looked at the failure, and the reason travels with it instead of
// through an out-parameter beside a bool.
#include <QString>
#include <type_traits>
#include <utility>
#include <variant>

namespace kirondo {

// The failure a Result is made from: return Failure{why} or fail(why).
template <typename E> struct Failure { E error; };

template <typename E> Failure<std::decay_t<E>> fail(E &&error) { return {std::forward<E>(error)}; }
inline Failure<QString> fail(const char *message) { return {QString::fromUtf8(message)}; }

template <typename T, typename E = QString> class [[nodiscard]] Result {
public:
    using Value = T;
    using Error = E;

    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value)) {}
    template <typename F, typename = std::enable_if_t<std::is_constructible_v<E, F &&>>>
    Result(Failure<F> failure)
        : m_state(std::in_place_index<1>, E(std::move(failure.error))) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only with ok().
    T &value() & { return std::get<0>(m_state); }
    const T &value() const & { return std::get<0>(m_state); }
    T &&value() && { return std::get<0>(std::move(m_state)); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }

    // Only without ok().
    const E &error() const { return std::get<1>(m_state); }

private:
    std::variant<T, E> m_state;
};

// Done, or why not.
template <typename E> class [[nodiscard]] Result<void, E> {
public:
    using Error = E;

    Result() = default;
    template <typename F, typename = std::enable_if_t<std::is_constructible_v<E, F &&>>>
    Result(Failure<F> failure)
        : m_failed(true)
        , m_error(std::move(failure.error)) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const E &error() const { return m_error; } // only without ok()

private:
    bool m_failed = false;
    E m_error{};
};

} // namespace kirondo
