// Process-wide state, registered once before the application runs and then handed to commands
// by type. Registration happens on one thread before any command runs; afterwards the registry
// is only read, so lookups need no lock (each state guards its own data).
//
//   registry.manage<AuthState>();
//   AuthState& auth = registry.get<AuthState>();
#pragma once

#include <cassert>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace dm {

class StateRegistry {
public:
    // Registers a default-constructed T; a second registration of T keeps the first.
    template <typename T>
    bool manage() {
        return m_states.try_emplace(typeid(T), std::make_shared<T>()).second;
    }

    template <typename T>
    T* try_get() const {
        auto it = m_states.find(typeid(T));
        return it == m_states.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    template <typename T>
    T& get() const {
        T* state = try_get<T>();
        assert(state && "state not registered");
        return *state;
    }

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
};

}  // namespace dm
