/*
 * Stores and restores the remembered session. save_session seals the token with the per-user
 * protection, Base64-encodes it and writes compact JSON. load_session reads the file, parses it
 * and undoes both steps. parse_session_text and session_text handle only the JSON format, so they
 * stay pure; protection lives in the load and save paths.
 */
#include "auth/session_file.h"

#include <nlohmann/json.hpp>

#include "auth/service_api.h"
#include "platform/data_protection.h"
#include "settings/data_files.h"
#include "support/base64.h"
#include "support/strict_json.h"
#include "support/utf8.h"

namespace dm {
namespace {

// The token behind a stored `remember` value; a value that does not open is the token itself.
std::string recover_token(const std::string& stored) {
    // A stored value that is not Base64, does not unprotect, or unprotects to invalid UTF-8 is
    // returned unchanged, so a plain token stays readable.
    if (auto sealed = decode_base64(stored)) {
        if (auto token = unprotect(*sealed); token && is_valid_utf8(*token)) return *token;
    }
    return stored;
}

}  // namespace

std::optional<Saved> parse_session_text(std::string_view text) {
    Saved saved;
    auto record = strict::Record().field("id", strict::text(saved.id)).field("remember", strict::text(saved.remember));
    // A lone surrogate escape, which JSON allows, reads as U+FFFD rather than losing the session.
    if (!strict::read(text, record, strict::LoneSurrogates::replace)) return std::nullopt;
    return saved;
}

std::string session_text(const Saved& stored) {
    return compact_json(nlohmann::ordered_json{{"id", stored.id}, {"remember", stored.remember}});
}

std::optional<Saved> load_session(const std::filesystem::path& folder) {
    auto text = read_data_file(folder, session_file_name, max_session_size);
    if (!text) return std::nullopt;
    auto saved = parse_session_text(*text);
    if (!saved) return std::nullopt;
    // Recovery runs after parsing, so parse_session_text itself returns remember exactly as
    // written.
    saved->remember = recover_token(saved->remember);
    return saved;
}

Status<> save_session(const std::filesystem::path& folder, const Saved& saved) {
    if (auto made = prepare_data_folder(folder); !made) return made;
    auto sealed = protect(saved.remember);
    if (!sealed) return fail(sealed.error());
    return replace_data_file(folder, session_file_name, session_text({saved.id, encode_base64(*sealed)}));
}

void delete_session(const std::filesystem::path& folder) {
    (void)remove_data_file(folder, session_file_name);
}

}  // namespace dm
