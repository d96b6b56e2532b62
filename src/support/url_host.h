// The host of a URL as the WHATWG URL Standard parses it: an IPv6 address in brackets, and
// for the special schemes a domain (mapped and Punycode-encoded by UTS #46) or an IPv4
// address, for the others an opaque host kept percent-encoded. The result is the host's
// serialisation.
//
//   parse_host("Bücher.DE", HostKind::domain);  // "xn--bcher-kva.de"
//   parse_host("0x7f.1", HostKind::domain);     // "127.0.0.1"
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace dm {

enum class HostKind { domain, opaque };

Result<std::string> parse_host(std::string_view input, HostKind kind);

}  // namespace dm
