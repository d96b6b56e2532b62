#include "lib/invoke_handler.h"

#include <optional>
#include <string_view>

#include "ipc/guard.h"
#include "lib/commands.h"

namespace dm {
namespace {

enum class Command {
    play, login, status, logout, install, session, get_config, set_options, check_updates,
    set_install_dir,
};

// Exact, case-sensitive match, looked up by the name's byte length first.
std::optional<Command> match(std::string_view name) {
    switch (name.size()) {
    case 4:
        if (name == "play") return Command::play;
        break;
    case 5:
        if (name == "login") return Command::login;
        break;
    case 6:
        if (name == "status") return Command::status;
        if (name == "logout") return Command::logout;
        break;
    case 7:
        if (name == "install") return Command::install;
        if (name == "session") return Command::session;
        break;
    case 10:
        if (name == "get_config") return Command::get_config;
        break;
    case 11:
        if (name == "set_options") return Command::set_options;
        break;
    case 13:
        if (name == "check_updates") return Command::check_updates;
        break;
    case 15:
        if (name == "set_install_dir") return Command::set_install_dir;
        break;
    }
    return std::nullopt;
}

bool runs_at_once(Command c) {
    return c == Command::get_config || c == Command::set_options || c == Command::set_install_dir;
}

// Takes the arguments of one call in the order of the command's contract; the first missing or
// mistyped one stops the call.
class Args {
public:
    Args(const CommandCall& call) : m_call(call) {}

    std::optional<bool> boolean(const char* key) {
        const auto* v = lookup(key, "a boolean");
        if (!v) return std::nullopt;
        if (!v->is_boolean()) return fail(key, "a boolean");
        return v->get<bool>();
    }

    std::optional<std::string> text(const char* key) {
        const auto* v = lookup(key, "a string");
        if (!v) return std::nullopt;
        if (!v->is_string()) return fail(key, "a string");
        return v->get<std::string>();
    }

    const std::string& error() const { return m_error; }

private:
    const nlohmann::json* lookup(const char* key, const char* kind) {
        if (!m_call.args.is_object()) {
            fail(key, kind);
            return nullptr;
        }
        auto it = m_call.args.find(key);
        if (it == m_call.args.end()) {
            m_error = argument_error_text(m_call.name, key, "missing, expected " + std::string(kind));
            return nullptr;
        }
        return &*it;
    }

    std::nullopt_t fail(const char* key, const char* kind) {
        m_error = argument_error_text(m_call.name, key, "expected " + std::string(kind));
        return std::nullopt;
    }

    const CommandCall& m_call;
    std::string m_error;
};

Answer to_answer(CommandResult result) {
    if (!result) return Answer::failure(result.error());
    return Answer::success(result.value());
}

// Takes the arguments and runs the body; an argument error answers before the body runs.
Answer run_command(Command command, const CommandCall& call, CommandHost& host) {
    Args args(call);
    auto arg_error = [&] { return Answer::failure(args.error()); };
    auto auth = [&]() -> AuthState& { return host.states().get<AuthState>(); };

    switch (command) {
    case Command::get_config:
        return to_answer(get_config());
    case Command::set_options: {
        auto dpi_fix = args.boolean("dpiFix");
        if (!dpi_fix) return arg_error();
        return to_answer(set_options(*dpi_fix));
    }
    case Command::set_install_dir: {
        auto path = args.text("path");
        if (!path) return arg_error();
        return to_answer(set_install_dir(*path));
    }
    case Command::check_updates:
        return to_answer(check_updates());
    case Command::install: {
        auto force = args.boolean("force");
        if (!force) return arg_error();
        return to_answer(install(host, *force));
    }
    case Command::login: {
        auto id = args.text("id");
        if (!id) return arg_error();
        auto password = args.text("password");
        if (!password) return arg_error();
        auto create = args.boolean("create");
        if (!create) return arg_error();
        auto remember = args.boolean("remember");
        if (!remember) return arg_error();
        return to_answer(login(auth(), *id, *password, *create, *remember));
    }
    case Command::session:
        return to_answer(session(auth()));
    case Command::logout:
        return to_answer(logout(auth()));
    case Command::play: {
        auto language = args.text("language");
        if (!language) return arg_error();
        return to_answer(play(auth(), *language));
    }
    case Command::status:
        return to_answer(status());
    }
    return Answer::failure("unreachable");
}

}  // namespace

bool invoke_handler(CommandCall call, CommandHost& host) {
    auto command = match(call.name);
    if (!command) return false;

    // No exception may cross into the shell's callbacks or end a worker thread unanswered.
    if (runs_at_once(*command)) {
        answer_guarded(*call.reply, [&] { call.reply->send(run_command(*command, call, host)); });
        return true;
    }
    // Nothing keeps the task: it is never awaited or cancelled, and it answers when it ends.
    host.spawn([command = *command, call = std::move(call), &host] {
        answer_guarded(*call.reply, [&] { call.reply->send(run_command(command, call, host)); });
    });
    return true;
}

}  // namespace dm
