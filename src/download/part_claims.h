// Keeps two downloads from writing one partial file at the same time, whichever install they
// belong to: a download claims its partial file before it looks at it and gives it back when it
// ends. A second download of the same file waits for the first, so overlapping installs take
// each file in turn.
//
//   auto claim = PartClaims::process().take(part, stop);
//   if (!claim) return stopped();  // `stop` was raised while waiting
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace dm {

class PartClaims {
public:
    class Claim {
    public:
        Claim(PartClaims* owner, std::string key) : m_owner(owner), m_key(std::move(key)) {}
        Claim(Claim&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)), m_key(std::move(other.m_key)) {}
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        Claim& operator=(Claim&&) = delete;
        ~Claim() {
            if (m_owner) m_owner->give_back(m_key);
        }

    private:
        PartClaims* m_owner;
        std::string m_key;
    };

    // The one registry of the process.
    static PartClaims& process();

    // Waits until nobody else holds `part`, then holds it; none when `stop` rises first.
    std::optional<Claim> take(const std::filesystem::path& part, const std::atomic<bool>& stop);

private:
    void give_back(const std::string& key);

    std::mutex m_mutex;  // guards m_held
    std::condition_variable m_released;
    std::set<std::string> m_held;
};

}  // namespace dm
