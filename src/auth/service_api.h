// The client of the game service's web interface: its address, and the one request routine that
// every call to it goes through (a JSON POST to "/api/" plus a path, on a client of its own).
//
//   auto reply = api_post(api_base_url(), "login", nlohmann::ordered_json{{"id", id}, ...});
//   if (!reply) return fail("network");
//   auto outcome = parse_auth_response(id, reply->body);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/auth_reply.h"
#include "support/result.h"

namespace dm {

inline constexpr std::chrono::seconds api_time_limit{15};
// A longer reply body fails as `Network`, so a broken service cannot fill the memory.
inline constexpr std::size_t api_reply_limit = 1 << 20;

struct ApiReply {
    std::uint16_t status = 0;
    std::string body;  // UTF-8, every invalid sequence replaced by U+FFFD
};

// `DM_API_URL` when it is set, valid UTF-8 and not empty, exactly as given; else the built-in
// origin. Read at every call.
std::string api_base_url();

// `body` as compact JSON: no white space, keys in their order, text as is but for the quotation
// mark, the reverse solidus and U+0000..U+001F, which are escaped.
std::string compact_json(const nlohmann::ordered_json& body);

// POSTs `body` (compact, Content-Type application/json) to `base` without its trailing "/"s,
// plus "/api/" and `path`, within `limit` for the whole exchange. Blocks the calling worker.
// Any HTTP status is an answer; only a missing or unreadable reply is `Network`. The bodies carry
// passwords, remember tokens and codes, so a redirect is followed only within the origin the
// request starts at; one to anywhere else is `Network`, and nothing is sent there.
Result<ApiReply, AuthError> api_post(std::string_view base, std::string_view path,
                                     const nlohmann::ordered_json& body,
                                     std::chrono::milliseconds limit = api_time_limit);

}  // namespace dm
