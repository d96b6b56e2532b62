// Serves the embedded page to the web view: lookup by exact path in PageFiles, the entry page for
// the bare origin and as the last fallback, content type by extension, and the content policy on
// every HTML response. Nothing is read from disk.
#pragma once

#include <string>
#include <string_view>

#include "config/built_in_config.h"

namespace dm {

struct PageResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::string content_policy;  // empty for responses that are not HTML
};

std::string_view content_type_for(std::string_view path);

PageResponse serve_page(const AppContext& context, std::string_view path);

}  // namespace dm
