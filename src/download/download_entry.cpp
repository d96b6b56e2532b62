#include "download/download_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "download/part_claims.h"
#include "manifest/entry_path.h"
#include "manifest/sha256_file.h"
#include "support/url.h"

namespace dm {
namespace {

using Kind = DownloadError::Kind;

Err<DownloadError> failure(Kind kind, std::string message) { return Err{DownloadError{kind, std::move(message)}}; }

// Ends a download that the stop flag cut short; `install` has answered already.
Err<DownloadError> stopped(const Entry& e) { return failure(Kind::io, e.path + ": stopped"); }

std::error_code last_error() { return {errno, std::generic_category()}; }

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        reset();
        m_fd = std::exchange(o.m_fd, -1);
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return m_fd; }
    // Closes now and says whether the file took every write (a late write error shows here).
    std::error_code close() {
        const int fd = std::exchange(m_fd, -1);
        return fd >= 0 && ::close(fd) != 0 ? last_error() : std::error_code();
    }

private:
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    int m_fd = -1;
};

std::error_code write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return {};
}

std::optional<std::uint64_t> file_length(const std::filesystem::path& p) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::string short_message(const Entry& e, std::uint64_t found) {
    return e.path + ": eksik indi (" + std::to_string(found) + "/" + std::to_string(e.size) + ")";
}

// Receives the body into the partial file: opens it as the status says, writes each chunk,
// counts it and reports progress. Stops the transfer on the first fault, which it keeps.
class PartWriter final : public StreamSink {
public:
    PartWriter(const Entry& entry, const std::filesystem::path& part, std::uint64_t offset, DownloadShared& shared)
        : m_entry(entry), m_part(part), m_offset(offset), m_shared(shared) {}

    bool head(long status) override {
        if (status == 206 && m_offset > 0) {
            m_fd = UniqueFd(::open(m_part.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));  // never created here
            if (m_fd.get() < 0) return stop(map_io_error(last_error(), m_entry.path));
            m_shared.downloaded += m_offset;
            return true;
        }
        if (status >= 200 && status <= 299) {
            // The server starts from the first byte: what an older partial file held is dropped.
            m_offset = 0;
            m_fd = UniqueFd(::open(m_part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            if (m_fd.get() < 0) return stop(map_io_error(last_error(), m_entry.path));
            return true;
        }
        return stop({Kind::network, m_entry.path + " -> HTTP " + std::to_string(status)});
    }

    bool chunk(std::span<const char> bytes) override {
        if (m_shared.stop) return false;
        // A body longer than the entry would fill the disk before the size check: stop where the
        // file would pass its size.
        const std::uint64_t would_be = m_offset + m_written + bytes.size();
        if (would_be > m_entry.size) return stop({Kind::network, short_message(m_entry, would_be)});
        if (auto ec = write_all(m_fd.get(), bytes.data(), bytes.size())) return stop(map_io_error(ec, m_entry.path));
        m_written += bytes.size();
        const std::uint64_t now = m_shared.downloaded += bytes.size();
        m_shared.progress(m_entry.path, now, m_shared.total);
        return true;
    }

    bool cancelled() override { return m_shared.stop; }

    const std::optional<DownloadError>& fault() const { return m_fault; }
    // The end of the body: every write must have reached the file.
    std::error_code finish() { return m_fd.close(); }

private:
    bool stop(DownloadError e) {
        m_fault = std::move(e);
        return false;
    }

    const Entry& m_entry;
    const std::filesystem::path& m_part;
    std::uint64_t m_offset;
    std::uint64_t m_written = 0;
    DownloadShared& m_shared;
    UniqueFd m_fd;
    std::optional<DownloadError> m_fault;
};

// Steps 7 to 10: the address, the request and the body into the partial file.
Status<DownloadError> fetch_into_part(const std::string& base_address, const Entry& e,
                                      const std::filesystem::path& part, std::uint64_t offset, DownloadShared& shared) {
    auto base = parse_url(base_address);
    if (!base) return failure(Kind::network, base.error());
    auto url = parse_url(e.path, &*base);
    if (!url) return failure(Kind::network, url.error());

    PartWriter writer(e, part, offset, shared);
    auto got = shared.client->get(url->href(), offset, writer);
    if (writer.fault()) return Err{*writer.fault()};
    if (!got) {
        switch (got.error().kind) {
        case StreamError::no_response: return failure(Kind::network, got.error().text);
        case StreamError::body: return failure(Kind::network, e.path + ": " + got.error().text);
        case StreamError::stopped: return stopped(e);
        }
    }
    if (auto ec = writer.finish()) return Err{map_io_error(ec, e.path)};
    return Ok{};
}

}  // namespace

Status<DownloadError> download_entry(const std::filesystem::path& game_folder, const std::string& base_address,
                                     const Entry& e, DownloadShared& shared) {
    if (!is_safe_entry_path(e.path)) return failure(Kind::io, "güvenli olmayan yol: " + e.path);
    const auto destination = entry_file(game_folder, e.path);
    const auto part = part_file(destination);
    auto claim = PartClaims::process().take(part, shared.stop);
    if (!claim) return stopped(e);

    if (destination.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(destination.parent_path(), ec);
        if (ec) return Err{map_io_error(ec, e.path)};
    }

    std::uint64_t offset = 0;
    if (auto length = file_length(part)) {
        if (*length > e.size)
            ::unlink(part.c_str());  // its outcome does not matter: the file restarts at 0
        else
            offset = *length;
    }

    if (offset >= e.size) {
        if (e.size == 0) {
            UniqueFd empty(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            if (empty.get() < 0) return Err{map_io_error(last_error(), e.path)};
            if (auto ec = empty.close()) return Err{map_io_error(ec, e.path)};
        }
        const std::uint64_t now = shared.downloaded += offset;
        shared.progress(e.path, now, shared.total);
    } else if (auto fetched = fetch_into_part(base_address, e, part, offset, shared); !fetched) {
        return fetched;
    }

    const std::uint64_t found = file_length(part).value_or(0);
    if (found != e.size) return failure(Kind::network, short_message(e, found));

    if (shared.stop) return stopped(e);
    const auto digest = sha256_file(part);
    if (!digest || !digest_matches(*digest, e.sha256)) {
        ::unlink(part.c_str());
        return failure(Kind::hash_mismatch, e.path);
    }

    if (shared.stop) return stopped(e);
    std::error_code ec;
    std::filesystem::rename(part, destination, ec);
    if (ec) return Err{map_io_error(ec, e.path)};
    return Ok{};
}

}  // namespace dm
