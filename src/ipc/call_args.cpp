/*
 * Implements the argument reader: each typed required getter hands `value` a converter that yields
 * nothing for the wrong kind, `value` goes through `lookup`, and any failure lands in `refuse`,
 * which keeps only the first text. Once `m_error` is set, `lookup` returns null, so every later
 * required read gives nothing without looking at the arguments. `flag`, `maybe_text` and `find`
 * ignore that state and never fail the call, while `object_or_empty` and `require_object` check it
 * and may set it.
 */
#include "ipc/call_args.h"

#include "ipc/command_call.h"

namespace dm {
namespace {

std::string expected(std::string_view kind) { return "expected " + std::string(kind); }

}  // namespace

std::optional<bool> CallArgs::boolean(std::string_view key, std::string_view kind) {
    return value(key, kind, [](const nlohmann::json& v) {
        return v.is_boolean() ? std::optional<bool>(v.get<bool>()) : std::nullopt;
    });
}

std::optional<std::string> CallArgs::text(std::string_view key, std::string_view kind) {
    return value(key, kind, [](const nlohmann::json& v) {
        return v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
    });
}

std::optional<std::uint32_t> CallArgs::id(std::string_view key, std::string_view kind) {
    return value(key, kind, [](const nlohmann::json& v) -> std::optional<std::uint32_t> {
        // The 64-bit value is checked before narrowing: 4294967296 is unsigned but above
        // UINT32_MAX, so it yields nothing and fails as "expected <kind>" instead of wrapping to
        // 0; -1 and 3.0 are not unsigned numbers and fail the same way.
        if (!v.is_number_unsigned() || v.get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
        return v.get<std::uint32_t>();
    });
}

std::optional<std::uint64_t> CallArgs::count(std::string_view key, std::string_view kind) {
    return value(key, kind, [](const nlohmann::json& v) {
        return v.is_number_unsigned() ? std::optional<std::uint64_t>(v.get<std::uint64_t>()) : std::nullopt;
    });
}

const nlohmann::json* CallArgs::find(std::string_view key) const {
    if (!m_args.is_object()) return nullptr;
    auto it = m_args.find(key);
    return it == m_args.end() ? nullptr : &*it;
}

bool CallArgs::flag(std::string_view key) const {
    const nlohmann::json* v = find(key);
    return v && v->is_boolean() && v->get<bool>();
}

std::optional<std::string> CallArgs::maybe_text(std::string_view key) const {
    const nlohmann::json* v = find(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<nlohmann::json> CallArgs::object_or_empty(std::string_view key, std::string_view kind) {
    if (!*this) return std::nullopt;
    const nlohmann::json* v = find(key);
    // Absence is not a failure, and arguments that are no object also land here, since `find` then
    // gives null.
    if (!v) return nlohmann::json::object();
    if (!v->is_object()) {
        refuse(key, expected(kind));
        return std::nullopt;
    }
    return *v;
}

bool CallArgs::require_object(std::string_view key, std::string_view kind) {
    // On a reader that already failed this sets nothing and answers false, keeping the earlier
    // text.
    if (*this && !m_args.is_object()) refuse(key, expected(kind));
    return bool(*this);
}

const nlohmann::json* CallArgs::lookup(std::string_view key, std::string_view kind) {
    if (!*this) return nullptr;
    // Arguments that are no object fail every required read, naming whichever key was asked first.
    if (!m_args.is_object()) {
        refuse(key, expected(kind));
        return nullptr;
    }
    auto it = m_args.find(key);
    if (it == m_args.end()) {
        // With MissingKey::said an absent "id" of kind "a string" reads "missing, expected a
        // string"; otherwise it reads exactly like a mistyped value.
        refuse(key, m_missing == MissingKey::said ? "missing, expected " + std::string(kind) : expected(kind));
        return nullptr;
    }
    return &*it;
}

void CallArgs::refuse(std::string_view key, const std::string& why) {
    if (m_error.empty()) m_error = argument_error_text(m_command, key, why);  // the first failure counts
}

}  // namespace dm
