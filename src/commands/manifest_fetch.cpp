/*
 * Picks the manifest address from the environment and fetches it over HTTP, turning every
 * transport or parse failure into a short error code that callers pass on as it stands.
 */
#include "commands/manifest_fetch.h"

#include "config/service.h"
#include "manifest/manifest_reader.h"
#include "platform/environment.h"
#include "support/http_client.h"

namespace dm {

std::string manifest_url() {
    return env_or("DM_MANIFEST_URL", builtin_manifest_url);
}

Result<Manifest> fetch_manifest(const std::string& address, std::chrono::milliseconds limit) {
    auto reply = http_request({.url = address,
                               .limit = limit,
                               .read_failure_body = false,
                               .body_limit = manifest_body_limit});
    if (!reply) {
        switch (reply.error().kind) {
        case HttpError::setup: return fail(reply.error().text);
        case HttpError::no_response: return fail("server_unreachable");
        case HttpError::body: return fail("manifest_invalid");
        }
    }
    // A reply outside 2xx fails before its body is parsed, so an error page never shows up as
    // manifest_invalid.
    if (reply->status < 200 || reply->status > 299) return fail("server_error");
    auto manifest = read_manifest(reply->body);
    if (!manifest) return fail("manifest_invalid");
    return manifest;
}

}  // namespace dm
