// Runs a callable when the scope ends, however it ends, unless cancelled first: the one-off
// cleanup that has no owner type of its own.
//     ScopeGuard close = [f] { std::fclose(f); };
//     if (kept) close.cancel();
#pragma once

#include <type_traits>
#include <utility>

namespace dm {

template <class Callback>
class [[nodiscard]] ScopeGuard {
public:
    static_assert(std::is_invocable_v<Callback&>, "a guard runs a callable that takes nothing");

    // Implicit, so that a lambda initialises it with `=`.
    ScopeGuard(Callback callback) : m_callback(std::move(callback)) {}  // NOLINT(google-explicit-constructor)
    ScopeGuard(ScopeGuard&& other) noexcept(std::is_nothrow_move_constructible_v<Callback>)
        : m_callback(std::move(other.m_callback)), m_armed(std::exchange(other.m_armed, false)) {}
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    ScopeGuard& operator=(ScopeGuard&&) = delete;
    ~ScopeGuard() {
        if (m_armed) m_callback();
    }

    // The callable will not run.
    void cancel() { m_armed = false; }

private:
    Callback m_callback;
    bool m_armed = true;
};

}  // namespace dm
