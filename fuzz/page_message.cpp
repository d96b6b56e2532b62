// The page's messages to the shell on any bytes: what is taken is JSON, its arguments write out
// and read back the same, and the message rebuilt from its parts reads as itself.
#include <nlohmann/json.hpp>

#include "invariant.h"
#include "ipc/page_message.h"
#include "support/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz_text(data, size);
    auto message = dm::parse_page_message(text);
    if (!message) return 0;
    FUZZ_CHECK(nlohmann::json::accept(text));
    FUZZ_CHECK(dm::is_valid_utf8(message->cmd));
    const std::string args = message->args.dump();
    FUZZ_CHECK(nlohmann::json::parse(args) == message->args);
    auto again = dm::parse_page_message(nlohmann::json{{"cmd", message->cmd}, {"args", message->args}}.dump());
    FUZZ_CHECK(again && again->cmd == message->cmd && again->args == message->args);
    return 0;
}
