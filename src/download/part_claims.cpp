#include "download/part_claims.h"

#include <chrono>

namespace dm {

PartClaims& PartClaims::process() {
    static PartClaims* claims = new PartClaims;  // never destroyed: detached downloads may outlive main()
    return *claims;
}

std::optional<PartClaims::Claim> PartClaims::take(const std::filesystem::path& part, const std::atomic<bool>& stop) {
    std::string key = part.lexically_normal().string();
    std::unique_lock lock(m_mutex);
    // The stop flag has no wake-up of its own: look at it now and then.
    while (m_held.count(key)) {
        if (stop) return std::nullopt;
        m_released.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (stop) return std::nullopt;
    m_held.insert(key);
    return Claim(this, std::move(key));
}

void PartClaims::give_back(const std::string& key) {
    {
        std::lock_guard lock(m_mutex);
        m_held.erase(key);
    }
    m_released.notify_all();
}

}  // namespace dm
