// Where the content manifest is and how it is fetched: afresh at each `check_updates` and
// `install`, on a client of its own with a 20-second limit on the whole exchange.
//
//   auto manifest = fetch_manifest(manifest_url());
//   if (!manifest) return fail(manifest.error());  // "server_unreachable", ...
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "manifest/manifest.h"
#include "support/result.h"

namespace dm {

inline constexpr std::chrono::seconds manifest_time_limit{20};
// A manifest of a million entries is about 100 MB; a longer body is no manifest of ours, and an
// endless one must not take the memory.
inline constexpr std::size_t manifest_body_limit = std::size_t{256} << 20;

// `DM_MANIFEST_URL` when it is set, valid Unicode and not empty, exactly as given; otherwise
// "manifest.json" at the root of the built-in service origin. Read at every call.
std::string manifest_url();

// The manifest at `address`, or the error text: "server_unreachable" when no response head
// comes (an address that is no URL, resolution, connection, TLS, the time limit),
// "server_error" for a status outside 200-299 (its body unread), "manifest_invalid" when the
// body does not arrive in full, is longer than `manifest_body_limit` or breaks the reading rules, or the client's own text when it
// cannot be set up. `limit` covers the whole exchange, the body included.
Result<Manifest> fetch_manifest(const std::string& address,
                                std::chrono::milliseconds limit = manifest_time_limit);

}  // namespace dm
