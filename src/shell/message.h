// The text of the shell's reply to one message of the page, which the page-side bridge decodes.
//
//   std::string text = reply_text(Answer::success(nullptr));  // {"ok":true,"value":null}
#pragma once

#include <string>

#include "ipc/command_call.h"

namespace dm {

// {"ok":true,"value":...} or {"ok":false,"error":"..."}.
std::string reply_text(const Answer& answer);

}  // namespace dm
