#pragma once
#include <functional>
#include <utility>
#include <vector>

namespace kirondo {

// Listener list called synchronously, in registration order. Removing a
// listener from inside a notification is safe.
class Notifier {
public:
    using Listener = std::function<void()>;
    using Handle = int;

    Handle addListener(Listener l) {
        m_listeners.emplace_back(++m_next, std::move(l));
        return m_next;
    }
    void removeListener(Handle h) {
        for (auto &entry : m_listeners)
            if (entry.first == h) entry.second = nullptr;
        m_dirty = true;
    }
    void notify() {
        // Index loop: listeners added during the notification are not called.
        const auto count = m_listeners.size();
        ++m_depth;
        for (std::size_t i = 0; i < count && i < m_listeners.size(); ++i) {
            auto l = m_listeners[i].second;
            if (l) l();
        }
        if (--m_depth == 0 && m_dirty) {
            std::erase_if(m_listeners, [](const auto &e) { return !e.second; });
            m_dirty = false;
        }
    }
    std::size_t listenerCount() const {
        std::size_t n = 0;
        for (const auto &e : m_listeners)
            n += e.second ? 1 : 0;
        return n;
    }

private:
    std::vector<std::pair<Handle, Listener>> m_listeners;
    Handle m_next = 0;
    int m_depth = 0;
    bool m_dirty = false;
};

// A shared value that notifies only when set to a different value.
template <typename T> class Observable : public Notifier {
public:
    explicit Observable(T initial = T{})
        : m_value(std::move(initial)) {}
    const T &value() const { return m_value; }
    void set(T v) {
        if (v == m_value) return;
        m_value = std::move(v);
        notify();
    }

private:
    T m_value;
};

} // namespace kirondo
