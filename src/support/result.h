// A value or an error, for operations whose failure is an ordinary outcome.
//
//   Result<Config> r = read(text);
//   if (!r) return r.error();
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace dm {

template <typename E>
struct Err {
    E error;
};
// Lets `Err{x}` deduce its error type from `x`.
template <typename E>
Err(E) -> Err<E>;
inline Err<std::string> fail(std::string text) { return {std::move(text)}; }

template <typename T, typename E = std::string>
class [[nodiscard]] Result {
public:
    // Implicit, like the Err constructor below, so a function can return either a plain value or
    // fail(...). The index chooses the alternative even when T and E are the same type.
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    template <typename F>
    Result(Err<F> e) : m_v(std::in_place_index<1>, E(std::move(e.error))) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    // The assert only works in debug builds; without it, std::get throws std::bad_variant_access
    // when the Result holds an error.
    T& value() & { assert(ok()); return std::get<0>(m_v); }
    const T& value() const& { assert(ok()); return std::get<0>(m_v); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(m_v)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const { assert(!ok()); return std::get<1>(m_v); }
    // Moves the error out and leaves a moved-from error in its place.
    E&& take_error() { assert(!ok()); return std::get<1>(std::move(m_v)); }

private:
    std::variant<T, E> m_v;
};

// Success with no value.
struct Ok {};
template <typename E = std::string>
using Status = Result<Ok, E>;

}  // namespace dm
