/*
 * Runs the update cycle in three steps keyed by a resource id. check fetches the feed under a size
 * and time limit and parses it for the configured platform. When the version is newer, it keeps
 * the feed as m_latest with a fresh rid. download copies that feed out under the mutex, streams
 * the artifact into a StagedFile while hashing it, verifies it, and attaches the file if the rid
 * is still current. install takes the staged file out of the record and renames it over the
 * launcher.
 */
#include "updater/updater.h"

#include <chrono>

#include "platform/files.h"
#include "support/http_client.h"
#include "support/url.h"

namespace dm {
namespace {

// A feed that takes longer than this is refused: a real one is a few hundred bytes.
constexpr auto feed_time_limit = std::chrono::seconds(30);

Status<> check_address(const UpdaterSettings& settings, const std::string& address, const char* what) {
    auto url = parse_url(address);
    // Only an address with a non-empty host passes. Its scheme must be https, or http when the
    // settings allow plain http.
    if (!url || !url->host || url->host->empty()) return fail(std::string(what) + " is not an absolute address");
    if (url->scheme == "https" || (url->scheme == "http" && settings.allow_plain_http)) return Ok{};
    return fail(std::string(what) + " is not an https address: " + address);
}

std::string stream_error_text(const StreamError& e) { return e.text.empty() ? "the transfer stopped" : e.text; }

class FeedSink : public StreamSink {
public:
    bool head(const ResponseHead& head) override {
        m_status = head.status;
        return true;
    }
    bool chunk(std::span<const char> bytes) override {
        // Example: with 60 KiB held, an 8 KiB chunk makes 68 KiB, over the 64 KiB limit, so the
        // flag is set and the transfer stops.
        if (m_body.size() + bytes.size() > max_feed_bytes) {
            m_too_large = true;
            return false;
        }
        m_body.append(bytes.data(), bytes.size());
        return true;
    }
    bool cancelled() override { return std::chrono::steady_clock::now() > m_deadline; }

    long m_status = 0;
    std::string m_body;
    bool m_too_large = false;
    // The deadline starts when the sink is made, just before the request, and bounds the whole
    // transfer.
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::now() + feed_time_limit;
};

Result<HttpReply> fetch_feed(const std::string& endpoint) {
    auto client = DownloadClient::create();
    if (!client) return fail(client.error());
    FeedSink sink;
    auto got = (*client)->get(endpoint, 0, sink);
    // A refused chunk also makes the transfer fail, so the size flag is read before the error. Any
    // other stopped transfer is taken as the passed deadline.
    if (sink.m_too_large) return fail("the update feed is too large");
    if (!got) {
        if (got.error().kind == StreamError::stopped) return fail("the update feed took too long");
        return fail("cannot fetch the update feed: " + stream_error_text(got.error()));
    }
    return HttpReply{sink.m_status, std::move(sink.m_body)};
}

// Writes the artifact into the staged file as it arrives, hashing it for a prehashed signature.
class ArtifactSink : public StreamSink {
public:
    ArtifactSink(StagedFile& file, DownloadEvents& events, std::uint64_t limit)
        : m_file(file), m_events(events), m_limit(limit) {}

    bool head(const ResponseHead& head) override {
        const long status = head.status;
        if (status < 200 || status > 299) return refuse("the update's download answered HTTP " + std::to_string(status));
        m_length = head.content_length;
        if (m_length && *m_length > m_limit) return refuse("the update is larger than " + std::to_string(m_limit) + " bytes");
        m_events.started(m_length);
        return true;
    }
    bool chunk(std::span<const char> bytes) override {
        // Bytes are counted before writing, so the limit holds even when the answer declared no
        // length.
        m_received += bytes.size();
        if (m_received > m_limit) return refuse("the update is larger than " + std::to_string(m_limit) + " bytes");
        if (auto w = m_file.write(bytes); !w) return refuse(w.error());
        // The hash sees exactly the bytes written, in order, so the digest stands for the staged
        // file.
        m_hasher.update(bytes);
        m_events.chunk(bytes.size());
        return true;
    }

    std::optional<std::uint64_t> m_length;
    std::uint64_t m_received = 0;
    std::string m_failure;
    MinisignHasher m_hasher;

private:
    bool refuse(std::string why) {
        m_failure = std::move(why);
        return false;
    }
    StagedFile& m_file;
    DownloadEvents& m_events;
    std::uint64_t m_limit;
};

Status<> verify_staged(const UpdaterSettings& settings, const Feed& feed, const StagedFile& staged,
                       const MinisignDigest& digest) {
    auto key_file = decode_base64_text(settings.pubkey);
    if (!key_file) return fail(key_file.error());
    auto key = parse_public_key(*key_file);
    if (!key) return fail(key.error());
    const MinisignSignature& sig = feed.artifact.parsed;
    Status<> verified = Ok{};
    // A prehashed signature uses the digest built while streaming. A legacy one needs the whole
    // file read back, bounded by the same size limit.
    if (sig.form == MinisignSignature::Form::prehashed) {
        verified = verify_digest(*key, sig, digest);
    } else {
        auto bytes = read_file(staged.path(), settings.max_artifact_bytes);
        if (!bytes) return fail("cannot read the downloaded update: " + bytes.error());
        verified = verify(*key, sig, *bytes);
    }
    if (!verified) return fail("the update's signature is refused: " + verified.error());
    // Signed for this very version and platform, or an older signed launcher could pose as newer.
    if (!trusted_comment_names(sig.trusted_comment, feed.version, settings.platform))
        return fail("the update's signature is for \"" + sig.trusted_comment + "\", not for version " + feed.version +
                    " on " + settings.platform);
    return Ok{};
}

}  // namespace

nlohmann::json to_json(const UpdateRecord& r) {
    nlohmann::json j = {{"rid", r.rid}, {"version", r.version}, {"currentVersion", r.current_version}};
    // A missing date or note becomes a JSON null rather than a missing key.
    j["date"] = r.date ? nlohmann::json(*r.date) : nlohmann::json(nullptr);
    j["body"] = r.notes ? nlohmann::json(*r.notes) : nlohmann::json(nullptr);
    return j;
}

Result<std::optional<UpdateRecord>> Updater::check(const UpdaterSettings& settings) {
    auto current = parse_semver(settings.current_version);
    if (!current) return fail(current.error());
    if (auto a = check_address(settings, settings.endpoint, "the update feed's address"); !a) return fail(a.error());
    auto reply = fetch_feed(settings.endpoint);
    if (!reply) return fail(reply.error());
    auto nothing = [&]() -> Result<std::optional<UpdateRecord>> {
        std::lock_guard lock(m_mutex);
        m_latest.reset();
        return std::optional<UpdateRecord>();
    };
    // A 204 or a version that is not newer clears the kept update. A failed fetch, another status
    // or a bad feed leaves it as it was.
    if (reply->status == 204) return nothing();
    if (reply->status < 200 || reply->status > 299)
        return fail("the update feed answered HTTP " + std::to_string(reply->status));
    auto feed = parse_feed(reply->body, settings.platform);
    if (!feed) return fail(feed.error());
    if (auto a = check_address(settings, feed->artifact.url, "the update's address"); !a) return fail(a.error());
    if (compare(feed->semver, *current) <= 0) return nothing();

    UpdateRecord record{0, feed->version, settings.current_version, feed->pub_date, feed->notes};
    std::lock_guard lock(m_mutex);
    // The rid is taken under the lock that replaces m_latest. Dropping the old record also drops
    // its share of any staged file.
    record.rid = m_next_rid++;
    m_latest = Held{record.rid, std::move(*feed), nullptr};
    return std::optional<UpdateRecord>(std::move(record));
}

Status<> Updater::download(const UpdaterSettings& settings, std::uint32_t rid, DownloadEvents& events) {
    Feed feed;
    {
        std::lock_guard lock(m_mutex);
        if (!m_latest || m_latest->rid != rid) return fail("no update is held as resource " + std::to_string(rid));
        // The feed is copied so the download runs without the lock.
        feed = m_latest->feed;
    }
    auto staged = StagedFile::create(settings.launcher);
    if (!staged) return fail("cannot stage the update: " + staged.error());
    auto client = DownloadClient::create();
    if (!client) return fail(client.error());
    ArtifactSink sink(*staged, events, settings.max_artifact_bytes);
    auto got = (*client)->get(feed.artifact.url, 0, sink);
    if (!sink.m_failure.empty()) return fail(sink.m_failure);
    if (!got) return fail("the update's download failed: " + stream_error_text(got.error()));
    // Example: a declared length of 1000 with 900 bytes received fails here, although the transfer
    // itself ended without error.
    if (sink.m_length && *sink.m_length != sink.m_received)
        return fail("the update's download ended after " + std::to_string(sink.m_received) + " of " +
                    std::to_string(*sink.m_length) + " bytes");
    // The bytes are flushed before verifying, since a legacy signature reads the staged file back.
    if (auto f = staged->finish(); !f) return fail(f.error());
    events.finished();
    if (auto v = verify_staged(settings, feed, *staged, sink.m_hasher.finish()); !v) return v;

    std::lock_guard lock(m_mutex);
    // A check during the download may have replaced the record. The staged file is then dropped,
    // and its destructor removes it.
    if (!m_latest || m_latest->rid != rid) return fail("the update was replaced by a later check");
    m_latest->staged = std::make_shared<StagedFile>(std::move(*staged));
    return Ok{};
}

Status<> Updater::install(const UpdaterSettings& settings, std::uint32_t rid) {
    std::shared_ptr<StagedFile> staged;
    {
        std::lock_guard lock(m_mutex);
        if (!m_latest || m_latest->rid != rid) return fail("no update is held as resource " + std::to_string(rid));
        if (!m_latest->staged) return fail("the update has not been downloaded");
        // Moving the pointer out leaves the record without a staged file, so a second install of
        // this rid fails as not downloaded. If this install fails, the file is not put back and is
        // removed when this pointer goes.
        staged = std::move(m_latest->staged);
    }
    if (staged->target() != settings.launcher) return fail("the update was staged for another launcher file");
    auto installed = staged->install();
    if (installed) {
        std::lock_guard lock(m_mutex);
        // Only this rid's record is cleared, so a later check's record stays.
        if (m_latest && m_latest->rid == rid) m_latest.reset();
    }
    return installed;
}

Status<> Updater::download_and_install(const UpdaterSettings& settings, std::uint32_t rid, DownloadEvents& events) {
    if (auto d = download(settings, rid, events); !d) return d;
    // Install runs only after a download that verified.
    return install(settings, rid);
}

}  // namespace dm
