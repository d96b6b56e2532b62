// URLs as the WHATWG URL Standard parses and serialises them: an absolute URL on its own, or a
// reference resolved against a base. Hand-written: no C++ package of the standard exists here.
//
//   auto base = parse_url("https://cdn.example/game/");
//   auto file = parse_url("bin\\client.dll", &*base);  // https://cdn.example/game/bin/client.dll
//
// Hosts are parsed by support/url_host.h, percent-encoding is support/percent_encoding.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace dm {

struct Url {
    std::string scheme;  // lower case, without ":"
    std::string username;
    std::string password;
    std::optional<std::string> host;  // serialised; empty for file URLs without a host
    std::optional<std::uint16_t> port;  // absent for the scheme's default port
    bool has_opaque_path = false;
    std::string opaque_path;        // when `has_opaque_path`
    std::vector<std::string> path;  // otherwise: the segments
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool special() const;
    std::string href() const;
};

// Parses `input` (UTF-8), resolving it against `base` when one is given. The error is a short
// description of why the input is no URL.
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace dm
