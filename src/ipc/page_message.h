// One message of the page to the shell, read from its JSON text: a command name and its
// arguments. The page sends {"cmd": name, "args": value}; other members are ignored.
//
//   auto message = parse_page_message(text);
//   if (!message) return reply->send(Answer::failure(message.error()));
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace dm {

// A page message larger than this is refused unread; no call of the page comes near it.
inline constexpr std::size_t max_message_bytes = 8 << 20;

struct PageMessage {
    std::string cmd;
    nlohmann::json args;  // an empty object when the message has none
};

// Fails with "message too large" or "malformed message".
Result<PageMessage> parse_page_message(std::string_view text);

}  // namespace dm
