// The URL parser on any bytes, alone and against a special, a file, a non-special and an
// opaque-path base. Whatever it parses serialises to printable ASCII that parses again, alone, to
// the same href; a host that it accepts holds no byte that a host may not hold.
#include <array>
#include <optional>

#include "invariant.h"
#include "support/url.h"

namespace {

const std::array<std::optional<dm::Url>, 4>& bases() {
    static const std::array<std::optional<dm::Url>, 4> parsed = [] {
        std::array<std::optional<dm::Url>, 4> out;
        const char* texts[] = {"https://u:p@cdn.example:8443/game/files/?q#f", "file:///C:/games/d/e",
                               "foo://h:1/a/b?q#f", "mailto:someone@example.com?x"};
        for (std::size_t i = 0; i < out.size(); ++i) {
            auto url = dm::parse_url(texts[i]);
            FUZZ_CHECK(url.ok());
            out[i] = std::move(*url);
        }
        return out;
    }();
    return parsed;
}

void check(const dm::Url& url) {
    const std::string href = url.href();
    for (unsigned char c : href) FUZZ_CHECK(c >= 0x20 && c < 0x7F);
    if (url.host && url.special())
        for (unsigned char c : *url.host) FUZZ_CHECK(c > 0x20 && c != '/' && c != '\\' && c != '?' && c != '#' && c != '@');
    auto again = dm::parse_url(href);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(again->href() == href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz_text(data, size);
    if (auto url = dm::parse_url(text)) check(*url);
    for (const auto& base : bases())
        if (auto url = dm::parse_url(text, &*base)) check(*url);
    return 0;
}
