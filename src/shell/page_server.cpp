/*
 * Answers requests for the embedded page from PageFiles. resolve finds an entry, and serve_page
 * decompresses it, sets the type by extension and adds the content policy to HTML. A path with no
 * match of its own falls back to /index.html, so 404 comes only when that entry is missing too.
 */
#include "shell/page_server.h"

#include <array>
#include <utility>

namespace dm {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    // Example: ends_with("app.js", ".js") is true, and a suffix longer than s gives false without
    // reading past its start.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The entries tried for a request path, most specific first, ending at the entry page.
const PageFile* resolve(const PageFiles& files, std::string_view path) {
    std::string p(path.empty() ? "/" : path);
    // Example: "" and "about" become "/" and "/about", so both spellings look up the same entries.
    if (p.front() != '/') p.insert(p.begin(), '/');
    if (p == "/") p = "/index.html";
    if (const auto* f = files.find(p)) return f;
    // For "/docs" the tries are "/docs", then "/docs/index.html", then "/docs.html", then
    // "/index.html".
    std::string dir = ends_with(p, "/") ? p : p + "/";
    if (const auto* f = files.find(dir + "index.html")) return f;
    if (const auto* f = files.find(p + ".html")) return f;
    return files.find("/index.html");
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".svg", "image/svg+xml"},
        {".ttf", "font/ttf"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".json", "application/json"},
        {".txt", "text/plain"},
    }};
    for (const auto& [ext, type] : types)
        if (ends_with(path, ext)) return type;
    // Any extension not in the table, or no extension at all.
    return "application/octet-stream";
}

PageResponse serve_page(const AppContext& context, std::string_view path) {
    const PageFiles& files = *context.page_files;
    const PageFile* file = resolve(files, path);
    if (!file) return {404, "text/plain", "not found", {}};
    auto body = decompress(*file);
    // A file that fails to decompress gives 500, with the error text as the body.
    if (!body) return {500, "text/plain", body.error(), {}};

    PageResponse response{200, std::string(content_type_for(file->path)), std::move(body.value()), {}};
    // An exact comparison, so only entries typed by the .html row get a policy.
    if (response.content_type == "text/html")
        response.content_policy =
            content_policy_header(context.config, files.global_hashes, files.hashes_for(file->path));
    return response;
}

}  // namespace dm
