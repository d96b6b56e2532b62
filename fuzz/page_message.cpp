// The page's messages to the shell on any bytes: what is taken is JSON, its arguments write out
// and read back the same, and the message rebuilt from its parts reads as itself. A message drawn
// from the input (with or without arguments, among other members), written in any form JSON
// allows, reads as it was made.
#include <nlohmann/json.hpp>

#include "generate.h"
#include "invariant.h"
#include "ipc/page_message.h"
#include "support/utf8.h"

namespace {

void well_formed(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string cmd = drawn_text(in, 24);
    std::vector<std::pair<std::string, nlohmann::ordered_json>> fields = {{"cmd", cmd}};
    const bool with_args = in.ConsumeBool();
    const auto args = with_args ? drawn_json<nlohmann::ordered_json>(in, 3) : nlohmann::ordered_json::object();
    if (with_args) fields.emplace_back("args", args);
    auto message = dm::parse_page_message(drawn_writing(in, drawn_record(in, fields, false)));
    FUZZ_CHECK(message && message->cmd == cmd && message->args == nlohmann::json::parse(args.dump()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    well_formed(data, size);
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
