#include "lib/command_table.h"

#include <algorithm>

#include "auth/auth_state.h"

namespace dm {
namespace {

AuthState& auth(CommandHost& host) { return host.states().get<AuthState>(); }

// In the order of the command contract; each handler reads its arguments in the contract's order.
constexpr CommandRow rows[] = {
    {"get_config", Runs::on_window_thread, [](CallArgs&, CommandHost&) { return get_config(); }},
    {"set_options", Runs::on_window_thread,
     [](CallArgs& a, CommandHost&) -> CommandResult {
         auto dpi_fix = a.boolean("dpiFix");
         if (!a) return a.refusal();
         return set_options(*dpi_fix);
     }},
    {"set_install_dir", Runs::on_window_thread,
     [](CallArgs& a, CommandHost&) -> CommandResult {
         auto path = a.text("path");
         if (!a) return a.refusal();
         return set_install_dir(*path);
     }},
    {"check_updates", Runs::as_task, [](CallArgs&, CommandHost&) { return check_updates(); }},
    {"install", Runs::as_task,
     [](CallArgs& a, CommandHost& host) -> CommandResult {
         auto force = a.boolean("force");
         if (!a) return a.refusal();
         return install(host, *force);
     }},
    {"login", Runs::as_task,
     [](CallArgs& a, CommandHost& host) -> CommandResult {
         auto id = a.text("id");
         auto password = a.text("password");
         auto create = a.boolean("create");
         auto remember = a.boolean("remember");
         if (!a) return a.refusal();
         return login(auth(host), *id, *password, *create, *remember);
     }},
    {"session", Runs::as_task, [](CallArgs&, CommandHost& host) { return session(auth(host)); }},
    {"logout", Runs::as_task, [](CallArgs&, CommandHost& host) { return logout(auth(host)); }},
    {"play", Runs::as_task,
     [](CallArgs& a, CommandHost& host) -> CommandResult {
         auto language = a.text("language");
         if (!a) return a.refusal();
         return play(auth(host), *language);
     }},
    {"status", Runs::as_task, [](CallArgs&, CommandHost&) { return status(); }},
};

}  // namespace

std::span<const CommandRow> command_table() { return rows; }

const CommandRow* find_command(std::string_view name) {
    auto it = std::find_if(std::begin(rows), std::end(rows), [&](const CommandRow& r) { return r.name == name; });
    return it == std::end(rows) ? nullptr : &*it;
}

}  // namespace dm
