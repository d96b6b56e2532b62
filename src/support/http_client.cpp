#include "support/http_client.h"

#include <algorithm>
#include <strings.h>

#include <charconv>
#include <string_view>

#include "support/root_certificates.h"
#include "support/url.h"

namespace dm {
namespace {

void global_init() {
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)code;  // a failed global init shows up as curl_easy_init failing
}

std::string setup_failure(CURLcode code) {
    return std::string("HTTP client setup failed: ") + curl_easy_strerror(code);
}

// Sets options on one handle until the first failure, which it keeps; the calls after it do
// nothing, so a run of options is checked once at its end:
//     EasyOptions set(c);  set(CURLOPT_NOSIGNAL, 1L);  ...  if (set.code() != CURLE_OK) ...
template <class Handle, class Option, class Code, Code ok, Code (*setopt)(Handle*, Option, ...)>
class FirstError {
public:
    explicit FirstError(Handle* handle, Code code = ok) : m_handle(handle), m_code(code) {}
    template <class Value>
    void operator()(Option option, Value value) {
        if (m_code == ok) m_code = setopt(m_handle, option, value);
    }
    Code code() const { return m_code; }

private:
    Handle* m_handle;
    Code m_code;
};
using EasyOptions = FirstError<CURL, CURLoption, CURLcode, CURLE_OK, curl_easy_setopt>;
using ShareOptions = FirstError<CURLSH, CURLSHoption, CURLSHcode, CURLSHE_OK, curl_share_setopt>;

std::mutex roots_mutex;
std::string replaced_roots;  // guarded by roots_mutex; empty: the built-in roots

// The client's defaults, the same for every request.
Status<> apply_defaults(CURL* c) {
    curl_blob roots{};
    std::unique_lock roots_lock(roots_mutex);
    const std::string_view pem = replaced_roots.empty() ? root_certificates() : std::string_view(replaced_roots);
    roots.data = const_cast<char*>(pem.data());
    roots.len = pem.size();
    // The built-in bundle lives in the binary; a replaced one may change after this call.
    roots.flags = replaced_roots.empty() ? CURL_BLOB_NOCOPY : CURL_BLOB_COPY;

    EasyOptions set(c);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // The strictest rule until `start_at` chooses the request's own.
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // Only the built-in roots: no compiled-in bundle file or folder of the host.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_CAINFO_BLOB, &roots);
    roots_lock.unlock();
    // Through a proxy's tunnel only the server's own heads count, never the proxy's.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (set.code() != CURLE_OK) return fail(setup_failure(set.code()));
    return Ok{};
}

// Where a request that starts at `url` may be redirected: an https request never goes on over
// plain http. An address that does not parse as http gets the https rule.
const char* redirect_protocols(const std::string& url) {
    auto parsed = parse_url(url);
    return parsed && parsed->scheme == "http" ? "http,https" : "https";
}

// The defaults that depend on the address a request starts at, set for every request (a
// download handle serves many).
CURLcode start_at(CURL* c, const std::string& url) {
    EasyOptions set(c);
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols(url));
    return set.code();
}

Result<CurlEasy> make_easy() {
    global_init();
    CurlEasy c(curl_easy_init());
    if (!c) return fail(setup_failure(CURLE_FAILED_INIT));
    if (auto s = apply_defaults(c.get()); !s) return fail(s.error());
    return c;
}

// Follows the response heads of one transfer (1xx, redirects, the final one) and says when the
// final head is complete. Every new head starts afresh, so only the last one counts.
class HeadTracker {
public:
    // Feeds one header line; true when it ends the final response's head.
    bool line(std::string_view l) {
        if (l.starts_with("HTTP/")) {
            m_status = parse_status(l);
            m_location = false;
            m_done = false;
            m_content_range.reset();
            m_content_length.reset();
            return false;
        }
        if (l == "\r\n" || l == "\n") {
            if (m_status >= 100 && m_status < 200) return false;
            // curl follows this one: a further head comes, or the transfer fails.
            if (m_status >= 300 && m_status < 400 && m_location) return false;
            m_done = true;
            return true;
        }
        if (l.size() > 9 && strncasecmp(l.data(), "location:", 9) == 0) m_location = true;
        constexpr std::string_view range_name = "content-range:";
        if (l.size() > range_name.size() && strncasecmp(l.data(), range_name.data(), range_name.size()) == 0)
            m_content_range = trimmed(l.substr(range_name.size()));
        constexpr std::string_view length_name = "content-length:";
        if (l.size() > length_name.size() && strncasecmp(l.data(), length_name.data(), length_name.size()) == 0)
            m_content_length = parse_length(trimmed(l.substr(length_name.size())));
        return false;
    }
    bool done() const { return m_done; }
    long status() const { return m_status; }
    ResponseHead head() const { return {m_status, m_content_range, m_content_length}; }

private:
    static long parse_status(std::string_view l) {
        auto space = l.find(' ');
        if (space == std::string_view::npos) return 0;
        long status = 0;
        for (std::size_t i = space + 1; i < l.size() && i < space + 4; ++i) {
            if (l[i] < '0' || l[i] > '9') return 0;
            status = status * 10 + (l[i] - '0');
        }
        return status;
    }

    static std::string trimmed(std::string_view v) {
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
            v.remove_suffix(1);
        return std::string(v);
    }

    static std::optional<std::uint64_t> parse_length(const std::string& v) {
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
        return n;
    }

    long m_status = 0;
    bool m_location = false;
    bool m_done = false;
    std::optional<std::string> m_content_range;
    std::optional<std::uint64_t> m_content_length;
};

std::string curl_text(CURLcode code, const char* detail) {
    if (detail && *detail) return detail;
    return curl_easy_strerror(code);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// An origin as curl itself reads a URL: the one it connects to is the one compared.
struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const char* url) {
    std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
    if (!u || !url || curl_url_set(u.get(), CURLUPART_URL, url, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(u.get(), which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
        std::string value(text);
        curl_free(text);
        for (char& ch : value)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        return value;
    };
    auto scheme = part(CURLUPART_SCHEME, 0), host = part(CURLUPART_HOST, 0),
         port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    return Origin{std::move(*scheme), std::move(*host), std::move(*port)};
}

struct Exchange {
    const HttpRequest* request = nullptr;
    CURL* easy = nullptr;
    HeadTracker head;
    HttpReply reply;
    bool stopped_after_head = false;
    std::optional<Origin> origin;  // for `RedirectScope::same_origin`: where the request began
    std::string refused;           // the address of a redirect that left the origin
};

// Runs before each request of the exchange, the first and every redirect, once its connection
// stands and before a byte of the request is sent.
int same_origin_only(void* self, char*, char*, int, int) {
    auto& x = *static_cast<Exchange*>(self);
    try {
        char* url = nullptr;
        if (curl_easy_getinfo(x.easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK) url = nullptr;
        if (x.origin && origin_of(url) == x.origin) return CURL_PREREQFUNC_OK;
        x.refused = url && *url ? url : "an unnamed address";
    } catch (...) {
        // Out of memory: the request is not sent, and fails as curl's abort.
    }
    return CURL_PREREQFUNC_ABORT;
}

size_t exchange_header(char* data, size_t size, size_t n, void* self) {
    auto& x = *static_cast<Exchange*>(self);
    if (x.head.line({data, size * n})) {
        x.reply.status = x.head.status();
        if (!is_success(x.reply.status) && !x.request->read_failure_body) {
            x.stopped_after_head = true;
            return 0;  // stop here: the caller does not want this body
        }
    }
    return size * n;
}

// The most room taken for a body ahead of its bytes, whatever length its head announces.
constexpr std::uint64_t most_reserved = std::uint64_t{64} << 20;

size_t exchange_body(char* data, size_t size, size_t n, void* self) {
    auto& x = *static_cast<Exchange*>(self);
    const std::size_t limit = x.request->body_limit;
    if (limit && size * n > limit - x.reply.body.size()) return 0;  // over the limit: fails as `body`
    try {
        // Room for the announced length at once: growing a large body step by step copies it
        // again and again into fresh pages, which cost more than the transfer itself.
        if (x.reply.body.empty())
            if (const auto announced = x.head.head().content_length)
                x.reply.body.reserve(static_cast<std::size_t>(
                    std::min({*announced, most_reserved, limit ? std::uint64_t{limit} : most_reserved})));
        x.reply.body.append(data, size * n);
    } catch (...) {
        return 0;
    }
    return size * n;
}

}  // namespace

Result<HttpReply, HttpError> http_request(const HttpRequest& request) {
    // Only an absolute URL with a host is sent, in its standard form; curl would guess at others.
    auto url = parse_url(request.url);
    if (!url || !url->host || url->host->empty())
        return Err{HttpError{HttpError::no_response, "not an absolute URL with a host: " + request.url}};
    const std::string href = url->href();
    auto easy = make_easy();
    if (!easy) return Err{HttpError{HttpError::setup, easy.error()}};
    CURL* c = easy->get();

    Exchange x;
    x.request = &request;
    x.easy = c;
    char detail[CURL_ERROR_SIZE] = {};
    EasyOptions set(c, start_at(c, href));
    set(CURLOPT_ERRORBUFFER, detail);
    if (request.redirects == RedirectScope::same_origin) {
        x.origin = origin_of(href.c_str());
        set(CURLOPT_PREREQFUNCTION, same_origin_only);
        set(CURLOPT_PREREQDATA, &x);
    }
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.limit.count()));
    set(CURLOPT_HEADERFUNCTION, exchange_header);
    set(CURLOPT_HEADERDATA, &x);
    set(CURLOPT_WRITEFUNCTION, exchange_body);
    set(CURLOPT_WRITEDATA, &x);
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, curl_slist_free_all);
    if (request.post_body) {
        // "Expect:" keeps curl from adding its own header and waiting for a 100 answer.
        for (const std::string& line : {"Content-Type: " + request.content_type, std::string("Expect:")}) {
            curl_slist* more = curl_slist_append(headers.get(), line.c_str());
            if (!more) return Err{HttpError{HttpError::setup, setup_failure(CURLE_OUT_OF_MEMORY)}};
            if (!headers) headers.reset(more);  // the first line starts the list
        }
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDS, request.post_body->data());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.post_body->size()));
        set(CURLOPT_HTTPHEADER, headers.get());
    }
    if (set.code() != CURLE_OK) return Err{HttpError{HttpError::setup, setup_failure(set.code())}};

    const CURLcode code = curl_easy_perform(c);
    if (x.stopped_after_head) return std::move(x.reply);
    if (!x.refused.empty())
        return Err{HttpError{HttpError::no_response, "a redirect leaves the origin: " + x.refused}};
    if (code != CURLE_OK) {
        auto kind = x.head.done() ? HttpError::body : HttpError::no_response;
        return Err{HttpError{kind, curl_text(code, detail)}};
    }
    if (!x.head.done()) return Err{HttpError{HttpError::no_response, "no response head"}};
    return std::move(x.reply);
}

void replace_trusted_roots(std::string pem) {
    std::lock_guard lock(roots_mutex);
    replaced_roots = std::move(pem);
}

// ---- DownloadClient ----

namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
    StreamSink* sink = nullptr;
    const DownloadOptions* options = nullptr;
    HeadTracker head;
    std::string& pending;  // bytes received but not yet handed over, below chunk_size
    bool sink_stopped = false;
    bool stalled = false;
    Clock::time_point last_byte = Clock::now();
    Clock::time_point last_hand_over = Clock::now();

    bool hand_over() {
        last_hand_over = Clock::now();
        if (pending.empty()) return true;
        bool go_on = sink->chunk({pending.data(), pending.size()});
        pending.clear();
        if (!go_on) sink_stopped = true;
        return go_on;
    }
    bool hand_over_due(Clock::time_point now) const {
        return pending.size() >= DownloadClient::chunk_size ||
               (!pending.empty() && now - last_hand_over >= options->hand_off);
    }
};

size_t transfer_header(char* data, size_t size, size_t n, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    t.last_byte = Clock::now();
    try {
        if (t.head.line({data, size * n}) && !t.sink->head(t.head.head())) {
            t.sink_stopped = true;
            return 0;
        }
    } catch (...) {
        t.sink_stopped = true;
        return 0;
    }
    return size * n;
}

size_t transfer_body(char* data, size_t size, size_t n, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const size_t len = size * n;
    try {
        t.last_byte = Clock::now();
        t.pending.append(data, len);
        if (t.hand_over_due(t.last_byte) && !t.hand_over()) return 0;
    } catch (...) {
        t.sink_stopped = true;
        return 0;
    }
    return len;
}

int transfer_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(self);
    try {
        if (t.sink->cancelled()) {
            t.sink_stopped = true;
            return 1;
        }
        // Called about once a second even when nothing comes: the clock of both time rules.
        const auto now = Clock::now();
        if (t.hand_over_due(now) && !t.hand_over()) return 1;
        if (now - t.last_byte >= t.options->stall_limit) {
            t.stalled = true;
            return 1;
        }
    } catch (...) {
        t.sink_stopped = true;
        return 1;
    }
    return 0;
}

}  // namespace

Result<std::shared_ptr<DownloadClient>> DownloadClient::create(DownloadOptions options) {
    global_init();
    std::shared_ptr<DownloadClient> client(new DownloadClient);
    client->m_options = options;
    client->m_share.reset(curl_share_init());
    if (!client->m_share) return fail(setup_failure(CURLE_FAILED_INIT));
    ShareOptions set(client->m_share.get());
    set(CURLSHOPT_LOCKFUNC, &DownloadClient::lock);
    set(CURLSHOPT_UNLOCKFUNC, &DownloadClient::unlock);
    set(CURLSHOPT_USERDATA, static_cast<void*>(client.get()));
    set(CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    set(CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    if (set.code() != CURLSHE_OK)
        return fail(std::string("HTTP client setup failed: ") + curl_share_strerror(set.code()));
    return client;
}

DownloadClient::~DownloadClient() {
    m_handles.clear();  // every easy handle lets go of the share first
    m_share.reset();
}

Result<CURL*> DownloadClient::thread_handle() {
    std::lock_guard lock(m_handles_mutex);
    auto& handle = m_handles[std::this_thread::get_id()];
    if (handle) return handle.get();
    auto easy = make_easy();
    if (!easy) return fail(easy.error());
    CURL* c = easy->get();
    EasyOptions set(c);
    set(CURLOPT_SHARE, m_share.get());
    // The largest receive buffer curl takes, so chunks come in few pieces.
    set(CURLOPT_BUFFERSIZE, static_cast<long>(chunk_size));
    set(CURLOPT_HEADERFUNCTION, transfer_header);
    set(CURLOPT_WRITEFUNCTION, transfer_body);
    set(CURLOPT_XFERINFOFUNCTION, transfer_progress);
    set(CURLOPT_NOPROGRESS, 0L);
    if (set.code() != CURLE_OK) return fail(setup_failure(set.code()));
    handle = std::move(*easy);
    return c;
}

void DownloadClient::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<DownloadClient*>(self)->m_locks[data].lock();
}

void DownloadClient::unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<DownloadClient*>(self)->m_locks[data].unlock();
}

Status<StreamError> DownloadClient::get(const std::string& url, std::uint64_t range_from, StreamSink& sink) {
    // The options that are the same for every transfer were set when the handle was made.
    auto handle = thread_handle();
    if (!handle) return Err{StreamError{StreamError::no_response, handle.error()}};
    CURL* c = *handle;

    // Kept by the thread between its transfers: fresh large buffers cost a page fault per page
    // each time.
    thread_local std::string pending;
    pending.clear();
    pending.reserve(2 * chunk_size);
    Transfer t{&sink, &m_options, {}, pending};
    char detail[CURL_ERROR_SIZE] = {};
    const std::string range = std::to_string(range_from) + "-";
    EasyOptions set(c, start_at(c, url));
    set(CURLOPT_ERRORBUFFER, detail);
    set(CURLOPT_RANGE, range_from > 0 ? range.c_str() : static_cast<const char*>(nullptr));
    set(CURLOPT_HEADERDATA, &t);
    set(CURLOPT_WRITEDATA, &t);
    set(CURLOPT_XFERINFODATA, &t);
    if (set.code() != CURLE_OK) return Err{StreamError{StreamError::no_response, setup_failure(set.code())}};

    const CURLcode code = curl_easy_perform(c);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));  // `detail` ends here
    if (t.sink_stopped) return Err{StreamError{StreamError::stopped, "stopped"}};
    if (t.stalled) {
        const std::string text = "no data for " + std::to_string(m_options.stall_limit.count()) + " ms";
        if (!t.head.done()) return Err{StreamError{StreamError::no_response, text}};
        if (!t.hand_over()) return Err{StreamError{StreamError::stopped, "stopped"}};
        return Err{StreamError{StreamError::body, text}};
    }
    if (!t.head.done())
        return Err{StreamError{StreamError::no_response,
                               code == CURLE_OK ? "no response head" : curl_text(code, detail)}};
    // What arrived before a failure is still handed over: it stays in the partial file.
    if (!t.hand_over()) return Err{StreamError{StreamError::stopped, "stopped"}};
    if (code != CURLE_OK) return Err{StreamError{StreamError::body, curl_text(code, detail)}};
    return Ok{};
}

}  // namespace dm
