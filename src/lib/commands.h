// The bodies of the page's ten commands. Each answers a JSON value (null when there is nothing
// to return) or a CommandError text. The dispatcher takes the arguments; the bodies trust them.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "auth/auth_state.h"
#include "ipc/command_call.h"
#include "support/result.h"

namespace dm {

// Ordered, so that a record is answered with its keys in the contract's order.
using CommandResult = Result<nlohmann::ordered_json>;

// Run at once on the window thread.
CommandResult get_config();
CommandResult set_options(bool dpi_fix);
CommandResult set_install_dir(const std::string& path);

// Run as tasks on the shared run time.
CommandResult check_updates();
CommandResult install(CommandHost& host, bool force);
CommandResult login(AuthState& state, const std::string& id, const std::string& password, bool create,
                    bool remember);
CommandResult session(AuthState& state);
CommandResult logout(AuthState& state);
CommandResult play(AuthState& state, const std::string& language);
CommandResult status();

}  // namespace dm
