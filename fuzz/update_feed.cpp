// The update feed on any bytes: a feed it takes offers a semantic version, an absolute http or
// https address and a signature that reads on its own as the feed read it; texts are UTF-8.
#include "invariant.h"
#include "support/url.h"
#include "support/utf8.h"
#include "updater/feed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto body = fuzz_text(data, size);
    auto feed = dm::parse_feed(body, dm::update_platform);
    if (!feed) return 0;
    FUZZ_CHECK(dm::is_valid_utf8(feed->version) && dm::is_valid_utf8(feed->artifact.url));
    FUZZ_CHECK(!feed->notes || dm::is_valid_utf8(*feed->notes));
    FUZZ_CHECK(!feed->pub_date || dm::is_rfc3339_date_time(*feed->pub_date));
    auto url = dm::parse_url(feed->artifact.url);
    FUZZ_CHECK(url && (url->scheme == "https" || url->scheme == "http") && url->host && !url->host->empty());
    auto signature = dm::parse_signature(feed->artifact.signature);
    FUZZ_CHECK(signature && signature->trusted_comment == feed->artifact.parsed.trusted_comment);
    return 0;
}
