// The one reader of a call's arguments, for the dispatcher's commands and the shell's facilities
// alike. Keys are read one by one in the order the command takes them; the first that is missing
// or of another kind stops the reading: every later read gives nothing, and `error()` is the
// shell's argument failure text, naming that key and the command.
//
//   CallArgs args(call.name, call.args, MissingKey::said);
//   auto id = args.text("id");
//   auto remember = args.boolean("remember");
//   if (!args) return args.refusal();
//   login(*id, *remember);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace dm {

// How a missing key is worded: the dispatcher's commands say "missing, expected a string", the
// facilities only "expected a string", as for a value of another kind.
enum class MissingKey { said, as_mistyped };

class CallArgs {
public:
    // `args` must outlive the reader. Arguments that are no object count as an object without keys
    // whose every key is mistyped.
    CallArgs(std::string_view command, const nlohmann::json& args, MissingKey missing = MissingKey::as_mistyped)
        : m_command(command), m_args(args), m_missing(missing) {}
    CallArgs(std::string_view, nlohmann::json&&, MissingKey = MissingKey::as_mistyped) = delete;

    // Required values; `kind` is what the failure text says was expected.
    std::optional<bool> boolean(std::string_view key, std::string_view kind = "a boolean");
    std::optional<std::string> text(std::string_view key, std::string_view kind = "a string");
    // A non-negative integer that fits 32 bits (the page's callback, listener and channel ids).
    std::optional<std::uint32_t> id(std::string_view key, std::string_view kind);
    // A non-negative integer of up to 64 bits.
    std::optional<std::uint64_t> count(std::string_view key, std::string_view kind);
    // Any value that `take` makes something of; nothing from `take` means another kind.
    template <typename Take>
    auto value(std::string_view key, std::string_view kind, Take take) -> decltype(take(std::declval<const nlohmann::json&>())) {
        const nlohmann::json* v = lookup(key, kind);
        if (!v) return std::nullopt;
        auto taken = take(*v);
        if (!taken) refuse(key, "expected " + std::string(kind));
        return taken;
    }

    // Optional values, which never fail the call: a key that is absent, or arguments that are no
    // object, give the default; a value of another kind gives it too.
    bool flag(std::string_view key) const;
    std::optional<std::string> maybe_text(std::string_view key) const;
    // The key's value of whatever kind, or null when absent.
    const nlohmann::json* find(std::string_view key) const;
    // An object under `key`, or an empty one when absent (or the arguments are no object); a value
    // of another kind fails the call.
    std::optional<nlohmann::json> object_or_empty(std::string_view key, std::string_view kind = "an object");

    // Fails the call unless the arguments are an object, naming `key` as the one that could not be
    // read.
    bool require_object(std::string_view key, std::string_view kind);

    // True while every read succeeded.
    explicit operator bool() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }
    // The first failure as a command's error value.
    Err<std::string> refusal() const { return {m_error}; }

private:
    // The key's value, or null after a failure or when it is missing (which fails the call).
    const nlohmann::json* lookup(std::string_view key, std::string_view kind);
    void refuse(std::string_view key, const std::string& why);

    std::string_view m_command;
    const nlohmann::json& m_args;
    MissingKey m_missing;
    std::string m_error;
};

}  // namespace dm
