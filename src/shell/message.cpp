/*
 * Wraps an answer's JSON text, inserted as it stands, in the ok/value or ok/error envelope the
 * page decodes.
 */
#include "shell/message.h"

namespace dm {

std::string reply_text(const Answer& answer) {
    return answer.ok ? R"({"ok":true,"value":)" + answer.json + "}" : R"({"ok":false,"error":)" + answer.json + "}";
}

}  // namespace dm
