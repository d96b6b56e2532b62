// The built page, embedded at build time: every file of page/dist, each stored as one complete
// Brotli stream, plus the shell's own injected scripts and the content-policy hashes that let
// exactly those scripts run.
//
//   const PageFile* file = page_files().find("/index.html");
//   std::string html = decompress(*file).value();
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/result.h"

namespace dm {

struct PageFile {
    std::string_view path;  // begins with "/"
    std::span<const std::uint8_t> stored;
    std::size_t plain_size = 0;
};

struct ShellScript {
    std::string_view name;    // file name under src/shell/scripts
    std::string_view source;  // injected verbatim into every page load
};

struct PageHashes {
    std::string_view page;  // a page path such as "/index.html"
    std::span<const std::string_view> hashes;
};

struct PageFiles {
    std::span<const PageFile> files;  // ordered by path
    std::span<const ShellScript> scripts;
    // Policy source form: 'sha256-<base64>', one for each shell script.
    std::span<const std::string_view> global_hashes;
    std::span<const PageHashes> page_hashes;

    // Exact path lookup; nullptr when the table has no such file.
    const PageFile* find(std::string_view path) const;
    std::span<const std::string_view> hashes_for(std::string_view page) const;
};

// The generated table (built by tools/embed_page).
const PageFiles& page_files();

// Decompresses one stored file; fails when the stream is broken or not of the recorded size.
[[nodiscard]] Result<std::string> decompress(const PageFile& file);

}  // namespace dm
