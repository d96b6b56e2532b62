/*
 * Holds the static table of commands and finds rows by name. Each row's handler destructures the
 * tuple of a per-command reader, answers the reader's refusal if any read failed, and otherwise
 * dereferences every optional to call the body. The row's `read_only` runs the same reader through
 * `read_only<Read>` to show the values without running anything, so both paths share keys, order
 * and kinds.
 */
#include "lib/command_table.h"

#include <algorithm>
#include <tuple>

#include "auth/auth_state.h"

namespace dm {
namespace {

// Gives the auth commands the AuthState kept in the host's state registry.
AuthState& auth(CommandHost& host) { return host.states().get<AuthState>(); }

// Each command's arguments, read in the contract's order: one optional per key, all set when the
// reading succeeded.
std::tuple<> no_args(CallArgs&) { return {}; }
auto set_options_args(CallArgs& a) { return std::tuple{a.boolean("dpiFix")}; }
auto set_install_dir_args(CallArgs& a) { return std::tuple{a.text("path")}; }
auto install_args(CallArgs& a) { return std::tuple{a.boolean("force")}; }
// Braces read left to right: the keys are read in this order.
auto login_args(CallArgs& a) {
    // With {"id":"a"} alone, "password" fails first and the text names it; "create" and "remember"
    // are still read and give nothing.
    return std::tuple{a.text("id"), a.text("password"), a.boolean("create"), a.boolean("remember")};
}
auto play_args(CallArgs& a) { return std::tuple{a.text("language")}; }

template <auto Read>
nlohmann::json read_only(CallArgs& a) {
    nlohmann::json values = nlohmann::json::array();
    // Each optional becomes its value or JSON null: for login with {"id":"a"} the result is ["a",
    // null, null, null].
    std::apply([&](const auto&... v) { (values.push_back(v ? nlohmann::json(*v) : nlohmann::json()), ...); }, Read(a));
    return values;
}

// In the order of the command contract; each handler reads its arguments in the contract's order.
constexpr CommandRow rows[] = {
    {"get_config", Runs::on_window_thread, [](CallArgs&, CommandHost&) { return get_config(); }, read_only<no_args>},
    {"set_options", Runs::on_window_thread,
     [](CallArgs& a, CommandHost&) -> CommandResult {
         auto [dpi_fix] = set_options_args(a);
         // The dereferences below rely on this check: a reader that never failed has set every
         // optional.
         if (!a) return a.refusal();
         return set_options(*dpi_fix);
     },
     read_only<set_options_args>},
    {"set_install_dir", Runs::on_window_thread,
     [](CallArgs& a, CommandHost&) -> CommandResult {
         auto [path] = set_install_dir_args(a);
         if (!a) return a.refusal();
         return set_install_dir(*path);
     },
     read_only<set_install_dir_args>},
    {"check_updates", Runs::as_task, [](CallArgs&, CommandHost&) { return check_updates(); }, read_only<no_args>},
    {"install", Runs::as_task,
     [](CallArgs& a, CommandHost& host) -> CommandResult {
         auto [force] = install_args(a);
         if (!a) return a.refusal();
         return install(host, *force);
     },
     read_only<install_args>},
    {"login", Runs::as_task,
     [](CallArgs& a, CommandHost& host) -> CommandResult {
         auto [id, password, create, remember] = login_args(a);
         if (!a) return a.refusal();
         return login(auth(host), *id, *password, *create, *remember);
     },
     read_only<login_args>},
    {"session", Runs::as_task, [](CallArgs&, CommandHost& host) { return session(auth(host)); }, read_only<no_args>},
    {"logout", Runs::as_task, [](CallArgs&, CommandHost& host) { return logout(auth(host)); }, read_only<no_args>},
    {"play", Runs::as_task,
     [](CallArgs& a, CommandHost& host) -> CommandResult {
         auto [language] = play_args(a);
         if (!a) return a.refusal();
         return play(auth(host), *language);
     },
     read_only<play_args>},
    {"status", Runs::as_task, [](CallArgs&, CommandHost&) { return status(); }, read_only<no_args>},
};

}  // namespace

// A view of the static array, valid for the whole program.
std::span<const CommandRow> command_table() { return rows; }

const CommandRow* find_command(std::string_view name) {
    // A linear scan; the first row whose name matches exactly is returned.
    auto it = std::find_if(std::begin(rows), std::end(rows), [&](const CommandRow& r) { return r.name == name; });
    return it == std::end(rows) ? nullptr : &*it;
}

}  // namespace dm
