// Per-user data protection: bytes that only this user on this machine can recover, for the
// remember token in session.json. Windows uses its data protection interface in the current
// user's scope; here the bytes are sealed with XChaCha20-Poly1305 under a per-user key, with
// the machine id as associated data, so a copied file does not open elsewhere.
//
//   auto sealed = protect(token);        // fails when no key can be had
//   auto token = unprotect(*sealed);     // nothing for bytes sealed elsewhere, or not sealed
//
// The key lives in the user's keyring (the Secret Service on the session bus) when one answers,
// else in a key file of mode 0600 under the user's data home (`user_key_file`).
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace dm {

Result<std::string> protect(std::string_view bytes);
std::optional<std::string> unprotect(std::string_view bytes);

#ifndef _WIN32
// The sealing itself, with the key and the associated data given: pure, for tests and the two
// functions above. (Windows protects the bytes with DPAPI and has neither key nor key file.)
using DataKey = std::array<unsigned char, 32>;
std::string seal_bytes(const DataKey& key, std::string_view associated, std::string_view bytes);
std::optional<std::string> open_sealed(const DataKey& key, std::string_view associated, std::string_view sealed);

// Where the key file is kept: $XDG_DATA_HOME (else ~/.local/share) + "/dunmarrow/data.key".
std::optional<std::filesystem::path> user_key_file();
#endif

}  // namespace dm
