#include "ipc/command_call.h"

namespace dm {

Answer Answer::success(const nlohmann::ordered_json& v) {
    try {
        return {true, v.dump()};
    } catch (const nlohmann::json::exception& e) {
        return failure(e.what());
    }
}

Answer Answer::failure(std::string_view text) {
    // An error text from the platform may hold bytes that are not UTF-8; they must not make the
    // answer itself fail.
    return {false, nlohmann::json(std::string(text)).dump(-1, ' ', false,
                                                         nlohmann::json::error_handler_t::replace)};
}

std::string command_not_found_text(std::string_view name) {
    return "command " + std::string(name) + " not found";
}

std::string argument_error_text(std::string_view command, std::string_view key, std::string_view why) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
           std::string(why);
}

}  // namespace dm
