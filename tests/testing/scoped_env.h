// Sets or removes environment variables for one test and puts the old values back after it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/environment.h"
#include "platform/win32_support.h"

#include <windows.h>
#endif

namespace dm::test {

#ifdef _WIN32
// The variables are UTF-16 there. _wputenv_s changes the C runtime's copy (which getenv reads)
// and the process's block (which get_env reads and children inherit), but takes an empty value
// for a removal: the block alone holds an empty value.
inline void setenv_utf8(const std::string& name, const std::string& value) {
    const std::wstring wide = win32::widen(name);
    ::_wputenv_s(wide.c_str(), value.empty() ? L"" : win32::widen(value).c_str());
    if (value.empty()) ::SetEnvironmentVariableW(wide.c_str(), L"");
}
inline void unsetenv_utf8(const std::string& name) { ::_wputenv_s(win32::widen(name).c_str(), L""); }
#else
inline void setenv_utf8(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
inline void unsetenv_utf8(const std::string& name) { ::unsetenv(name.c_str()); }
#endif

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second) {
                setenv_utf8(it->first, *it->second);
            } else {
                unsetenv_utf8(it->first);
            }
        }
    }

    ScopedEnv& set(const std::string& name, const std::string& value) {
        save(name);
        setenv_utf8(name, value);
        return *this;
    }
    ScopedEnv& unset(const std::string& name) {
        save(name);
        unsetenv_utf8(name);
        return *this;
    }

private:
    void save(const std::string& name) {
#ifdef _WIN32
        m_saved.emplace_back(name, get_env(name.c_str()));
#else
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
#endif
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}  // namespace dm::test
