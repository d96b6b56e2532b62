#include "ipc/page_message.h"

#include "support/strict_json.h"

namespace dm {

// Read as the page's JSON.parse would, with one bound: `args` nested deeper than the strict
// reader's limit is refused, since the shell and the commands copy and write it recursively.
Result<PageMessage> parse_page_message(std::string_view text) {
    if (text.size() > max_message_bytes) return fail("message too large");
    PageMessage out;
    auto message = strict::Record(strict::Forms::object, strict::Repeats::last_wins)
                       .field("cmd", strict::text(out.cmd))
                       .optional("args", strict::any(out.args));
    out.args = nlohmann::json::object();
    if (!strict::read(text, message)) return fail("malformed message");
    return out;
}

}  // namespace dm
