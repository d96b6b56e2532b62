// The launcher's HTTP client on libcurl, in two shapes:
// - `http_request`: one exchange on a client of its own, with a limit on the whole exchange and
//   the body held in memory (the manifest, the service's web interface);
// - `DownloadClient`: one client shared by the transfers of an install (name look-ups and TLS
//   sessions pooled through a curl share handle; each transfer thread keeps one easy handle, and
//   with it its own connections, from one transfer to the next), no time limit, an optional
//   Range start, and the body handed over as a stream of chunks.
// Both use the client's defaults: at most 10 redirects over http and https only, never from an
// https address to an http one, the usual proxy variables, no User-Agent or Accept-Encoding of our
// own, HTTP/2 where TLS offers it, and TLS trust in the built-in roots alone.
//
//   auto reply = http_request({.url = address, .limit = std::chrono::seconds(20)});
//   if (!reply && reply.error().kind == HttpError::no_response) ...
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>

#include <curl/curl.h>

#include "support/result.h"

namespace dm {

struct CurlEasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
struct CurlShareDeleter {
    void operator()(CURLSH* s) const { curl_share_cleanup(s); }
};
using CurlShare = std::unique_ptr<CURLSH, CurlShareDeleter>;

struct HttpError {
    enum Kind {
        setup,        // the client could not be set up
        no_response,  // no response head: address, resolution, connection, TLS, time limit
        body,         // the head came, the body did not arrive in full
    };
    Kind kind = setup;
    std::string text;  // the client's own description
};

// Where the redirects of one request may lead.
enum class RedirectScope {
    any_origin,   // any http or https address (https never down to http)
    same_origin,  // only the scheme, host and port the request starts at: it carries a secret
};

struct HttpRequest {
    // An absolute URL with a host, sent in its standard form; anything else fails as
    // `no_response` without a request.
    std::string url;
    std::chrono::milliseconds limit{0};  // the whole exchange; 0 for none
    // Whether the body of a reply outside 200-299 is read; when false such a reply comes back
    // with an empty body as soon as its head has arrived.
    bool read_failure_body = true;
    // A POST of these bytes with the header Content-Type: `content_type` when set; a GET when not.
    std::optional<std::string> post_body;
    std::string content_type;
    // The most body bytes taken in; a longer body fails as `body`. 0 for no limit.
    std::size_t body_limit = 0;
    // A redirect elsewhere fails as `no_response` before any request is sent there.
    RedirectScope redirects = RedirectScope::any_origin;
};

struct HttpReply {
    long status = 0;
    std::string body;
};

// A GET (or the POST of `post_body`) with a client of its own.
Result<HttpReply, HttpError> http_request(const HttpRequest& request);

// Replaces the built-in roots for every later request of this process, for tests that serve TLS
// with a certificate of their own; an empty text restores the built-in roots.
void replace_trusted_roots(std::string pem);

// The final response's head, as a transfer's sink sees it.
struct ResponseHead {
    long status = 0;
    std::optional<std::string> content_range;  // the Content-Range header's value, when sent
    std::optional<std::uint64_t> content_length;  // the declared body length, when sent as digits
};

// Receives one streamed transfer. Every callback runs on the transfer's own thread.
class StreamSink {
public:
    virtual ~StreamSink() = default;
    // The final response's head (never a proxy's or an interim one), before any chunk. False
    // stops the transfer.
    virtual bool head(const ResponseHead& head) = 0;
    // The next piece of the body: `DownloadClient::chunk_size` bytes or more, or what came in
    // the last `hand_off` time, or the body's end. False stops the transfer.
    virtual bool chunk(std::span<const char> bytes) = 0;
    // Polled while the transfer waits; true stops it.
    virtual bool cancelled() { return false; }
};

struct StreamError {
    enum Kind {
        no_response,  // no response head came
        body,         // the body could not be received in full, or stalled
        stopped,      // the sink stopped it
    };
    Kind kind = no_response;
    std::string text;
};

struct DownloadOptions {
    // A transfer that receives no byte for this long fails (a dead server that keeps the
    // connection open); a slow one never does.
    std::chrono::milliseconds stall_limit = std::chrono::seconds(120);
    // Bytes held back for a fuller chunk are handed on at the latest after this long.
    std::chrono::milliseconds hand_off = std::chrono::seconds(1);
};

// Shared by the transfers of one install, from any number of threads at once. Owns the share
// handle and one easy handle per thread that ever called `get`, reused for that thread's next
// transfers (its connections stay open between them). Connections are never shared between
// threads: libcurl allows that only for DNS and TLS session data. Destroyed after its last
// transfer; its easy handles go before the share handle.
class DownloadClient {
public:
    static constexpr std::size_t chunk_size = 256 * 1024;

    static Result<std::shared_ptr<DownloadClient>> create(DownloadOptions options = {});
    ~DownloadClient();
    DownloadClient(const DownloadClient&) = delete;
    DownloadClient& operator=(const DownloadClient&) = delete;

    // GET `url`, with "Range: bytes=FROM-" when `range_from` is above 0. Blocks until the
    // transfer ends.
    Status<StreamError> get(const std::string& url, std::uint64_t range_from, StreamSink& sink);

private:
    DownloadClient() = default;
    // This thread's easy handle, made on its first transfer.
    Result<CURL*> thread_handle();
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlock(CURL*, curl_lock_data data, void* self);

    DownloadOptions m_options;
    CurlShare m_share;
    std::mutex m_locks[CURL_LOCK_DATA_LAST];  // one per kind of shared data, as curl asks
    std::mutex m_handles_mutex;                // guards the map, not the handles' use
    std::unordered_map<std::thread::id, CurlEasy> m_handles;
};

}  // namespace dm
