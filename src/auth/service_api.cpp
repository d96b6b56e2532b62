#include "auth/service_api.h"

#include "config/service.h"
#include "platform/environment.h"
#include "support/http_client.h"
#include "support/utf8.h"

namespace dm {

std::string api_base_url() {
    return env_or("DM_API_URL", service_origin);
}

std::string compact_json(const nlohmann::ordered_json& body) {
    // nlohmann escapes exactly the quotation mark, the reverse solidus and U+0000..U+001F when
    // ASCII is not forced; text that is not UTF-8 cannot come from JSON, but is repaired, not
    // thrown on.
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<ApiReply, AuthError> api_post(std::string_view base, std::string_view path,
                                     const nlohmann::ordered_json& body, std::chrono::milliseconds limit) {
    while (base.ends_with('/')) base.remove_suffix(1);
    HttpRequest request{
        .url = std::string(base) + "/api/" + std::string(path),
        .limit = limit,
        .read_failure_body = true,
        .post_body = compact_json(body),
        .content_type = "application/json",
        .body_limit = api_reply_limit,
        .redirects = RedirectScope::same_origin,
    };
    auto reply = http_request(request);
    if (!reply) return Err{AuthError::network()};
    const long status = reply->status;
    return ApiReply{static_cast<std::uint16_t>(status > 0 && status < 65536 ? status : 0),
                    to_valid_utf8(reply->body)};
}

}  // namespace dm
