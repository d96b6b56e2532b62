/*
 * Serves a launcher update feed and its download for tests, signing the offered file with the
 * external minisign program inside a private temporary folder. `offer()` copies the artifact
 * there, makes an untrusted key pair once, and under the mutex precomputes one signature for each
 * signing fault. `attach()` registers two HTTP routes that load the current fault atomically. The
 * feed route answers with a reply set by `set_feed_reply`, with a fault response, or with the JSON
 * that `feed_text()` builds from the stored offer and signatures. Both routes count their
 * requests, and the destructor removes the work folder.
 */
#include "devservice/update_feed.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to `posix_spawnp` so minisign runs with this process's environment.
extern char** environ;
#endif
#include <random>

namespace dm::dev {
namespace {

// The path of the development key is fixed at build time by the macro.
const std::filesystem::path development_key = DM_UPDATE_TEST_KEY;

// Reads the whole file in binary mode; a file that cannot be opened throws.
std::string read_all(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The signature with one byte of its Ed25519 signature flipped; still a well-formed file.
std::string flip_signature_byte(const std::string& signature) {
    // The signature is read as four lines. The second is base64 and must decode to exactly 74
    // bytes; any other length throws.
    std::istringstream in(signature);
    std::string lines[4];
    for (auto& l : lines) std::getline(in, l);
    unsigned char raw[74];
    size_t length = 0;
    if (sodium_base642bin(raw, sizeof raw, lines[1].data(), lines[1].size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 || length != sizeof raw)
        throw std::runtime_error("minisign wrote an unexpected signature");
    // Flipping the low bit of byte 40 keeps the length and the base64 form, so the file still
    // parses and only verification differs.
    raw[40] ^= 0x01;
    char text[sodium_base64_ENCODED_LEN(sizeof raw, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, raw, sizeof raw, sodium_base64_VARIANT_ORIGINAL);
    // The first, third and fourth lines are copied unchanged; a missing line comes back as an
    // empty one.
    return lines[0] + "\n" + text + "\n" + lines[2] + "\n" + lines[3] + "\n";
}

// Used both as the URL the feed lists and as the only path the download route serves. For example,
// version "0.0.3" on the default platform gives "/launcher/dunmarrow-0.0.3-linux-x86_64".
std::string artifact_path(const UpdateOffer& offer) { return "/launcher/dunmarrow-" + offer.version + "-" + offer.platform; }

}  // namespace

#ifdef _WIN32
// minisign is a program of the Linux host: the Windows build's tests sign no update.
void run_minisign(std::vector<std::string>) {
    throw std::runtime_error("the Windows build runs no minisign");
}
#else
void run_minisign(std::vector<std::string> args) {
    // The program name is put in front as `argv[0]`, so `args[1]` in the error message is
    // minisign's first option, such as "-S".
    args.insert(args.begin(), "minisign");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input and output go to /dev/null; standard error stays inherited, so minisign's
    // messages still appear.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // `posix_spawnp` searches `PATH` for the program name.
    const int spawned = posix_spawnp(&pid, "minisign", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start minisign (is it installed?)");
    int status = 0;
    // The wait is retried after a signal so the child's real status is read.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal and a nonzero exit both throw.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("minisign " + args[1] + " failed");
}
#endif

std::optional<FeedFault> feed_fault_named(const std::string& name) {
    // Built once on first call; the keys are the enumerators' own names.
    static const std::map<std::string, FeedFault> names = {
        {"none", FeedFault::none},
        {"bad_signature", FeedFault::bad_signature},
        {"other_key", FeedFault::other_key},
        {"other_version", FeedFault::other_version},
        {"other_platform", FeedFault::other_platform},
        {"truncated_artifact", FeedFault::truncated_artifact},
        {"withdrawn", FeedFault::withdrawn},
        {"not_found", FeedFault::not_found},
        {"endless_feed", FeedFault::endless_feed},
        {"endless_artifact", FeedFault::endless_artifact},
        {"redirect_to_file", FeedFault::redirect_to_file},
    };
    auto it = names.find(name);
    if (it == names.end()) return std::nullopt;
    return it->second;
}

UpdateFeed::UpdateFeed() {
    // libsodium must be started before its base64 helpers are used in `flip_signature_byte`.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
#ifdef _WIN32
    // No mkdtemp there: a random name, made only when nobody has it.
    std::random_device random;
    // `create_directory` returns false when the name already exists, so only a folder this call
    // made becomes `m_work`. After 100 such names it gives up.
    for (int attempt = 0; attempt < 100 && m_work.empty(); ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() / ("dm-update-feed-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) m_work = candidate;
    }
    if (m_work.empty()) throw std::runtime_error("cannot make the update feed's folder");
#else
    // `mkdtemp` replaces the XXXXXX in place, which is why the pattern lives in a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "dm-update-feed-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make the update feed's folder");
    m_work = pattern;
#endif
}

UpdateFeed::~UpdateFeed() {
    std::error_code ec;
    // The `error_code` form keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(m_work, ec);
}

// Every call signs the same "artifact" file and overwrites the same "artifact.minisig". The
// signature is therefore read back before the next call; `offer()` makes all its calls under
// `m_mutex`.
std::string UpdateFeed::sign(const std::filesystem::path& key, const std::string& comment, bool legacy) const {
    const auto file = m_work / "artifact";
    const auto signature = m_work / "artifact.minisig";
    // `-t` sets the signed comment. The version and platform inside it are what the
    // `other_version` and `other_platform` signatures change.
    std::vector<std::string> args = {"-S", "-s", key.string(), "-m", file.string(), "-x", signature.string(),
                                     "-t", comment};
    if (legacy) args.push_back("-l");
    run_minisign(args);
    return read_all(signature);
}

void UpdateFeed::offer(UpdateOffer offer) {
    std::lock_guard lock(m_mutex);
    // Overwrite, so a later offer replaces the file an earlier one copied.
    std::filesystem::copy_file(offer.artifact, m_work / "artifact", std::filesystem::copy_options::overwrite_existing);
    const auto other_key = m_work / "untrusted.key";
    // The untrusted key pair is made only on the first offer; later offers reuse it.
    if (!std::filesystem::exists(other_key))
        run_minisign({"-G", "-W", "-f", "-p", (m_work / "untrusted.pub").string(), "-s", other_key.string()});
    // For example "dunmarrow 0.0.3 linux-x86_64".
    const std::string good = "dunmarrow " + offer.version + " " + offer.platform;
    // Refilled with five entries, one for each signing fault. Every other fault falls back to the
    // `none` entry in `feed_text()`.
    m_signatures.clear();
    m_signatures[FeedFault::none] = sign(development_key, good, offer.legacy_signature);
    // Derived from the good signature, so the two differ in a single bit.
    m_signatures[FeedFault::bad_signature] = flip_signature_byte(m_signatures[FeedFault::none]);
    m_signatures[FeedFault::other_key] = sign(other_key, good, offer.legacy_signature);
    // A fixed version, 0.0.1, stands in the comment in place of the offer's.
    m_signatures[FeedFault::other_version] =
        sign(development_key, "dunmarrow 0.0.1 " + offer.platform, offer.legacy_signature);
    m_signatures[FeedFault::other_platform] =
        sign(development_key, "dunmarrow " + offer.version + " windows-x86_64", offer.legacy_signature);
    // The offer is stored only after every signature exists, so the feed lists nothing from a
    // half-finished offer.
    m_offer = std::move(offer);
}

void UpdateFeed::set_feed_reply(int status, std::string body) {
    std::lock_guard lock(m_mutex);
    // A reply set here takes precedence over every fault in the feed route.
    m_feed_reply = {status, std::move(body)};
}

std::string UpdateFeed::feed_text() const {
    std::lock_guard lock(m_mutex);
    // An empty text means nothing is offered; the feed route turns it into a 204.
    if (!m_offer) return "";
    auto sig = m_signatures.find(m_fault.load());
    // Faults without a signature of their own, such as `withdrawn` or `truncated_artifact`, get
    // the good one.
    if (sig == m_signatures.end()) sig = m_signatures.find(FeedFault::none);
    // `ordered_json` keeps the keys in the order written: version, notes, pub_date, then
    // platforms. The platform entry holds the download URL and the chosen signature.
    nlohmann::ordered_json feed = {
        {"version", m_offer->version},
        {"notes", m_offer->notes},
        {"pub_date", m_offer->pub_date},
        {"platforms", {{m_offer->platform, {{"url", m_origin + artifact_path(*m_offer)}, {"signature", sig->second}}}}},
    };
    return feed.dump(2) + "\n";
}

void UpdateFeed::attach(httplib::Server& server, std::string origin) {
    m_origin = std::move(origin);
    server.Get("/launcher/latest.json", [this](const httplib::Request&, httplib::Response& res) {
        // Counted before any branch, so set replies and fault answers count as requests too.
        ++m_feed_requests;
        const FeedFault fault = m_fault.load();
        {
            std::lock_guard lock(m_mutex);
            if (m_feed_reply) {
                res.status = m_feed_reply->first;
                res.set_content(m_feed_reply->second, "application/json");
                return;
            }
        }
        // The fault checks run in order: withdrawn, redirect, endless feed, not found, and finally
        // the normal feed.
        if (fault == FeedFault::withdrawn) return void(res.status = 204);
        if (fault == FeedFault::redirect_to_file) return res.set_redirect("file:///etc/passwd", 302);
        if (fault == FeedFault::endless_feed) {
            // The provider is called again and again. The first piece opens a JSON string that
            // never closes, and each later call adds 4096 'x' bytes. It stops only when
            // `sink.write` fails, for example when the client goes away.
            res.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& sink) {
                const std::string piece = offset == 0 ? "{\"notes\":\"" : std::string(4096, 'x');
                return sink.write(piece.data(), piece.size());
            });
            return;
        }
        if (fault == FeedFault::not_found) return void(res.status = 404);
        std::string text = feed_text();
        if (text.empty()) return void(res.status = 204);  // nothing offered
        res.set_content(text, "application/json");
    });
    // The pattern accepts any "dunmarrow-" path; only the offer's exact path gets bytes, and every
    // other path gets a 404.
    server.Get(R"(/launcher/dunmarrow-.*)", [this](const httplib::Request& req, httplib::Response& res) {
        ++m_artifact_requests;
        std::string bytes;
        {
            std::lock_guard lock(m_mutex);
            if (!m_offer || req.path != artifact_path(*m_offer)) return void(res.status = 404);
            // Read under the lock so a concurrent `offer()` cannot replace the file mid-read.
            bytes = read_all(m_work / "artifact");
        }
        const FeedFault fault = m_fault.load();
        if (fault == FeedFault::endless_artifact) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [](std::size_t, httplib::DataSink& sink) {
                                                 // One 64 KiB block of 'z', built once and written on
                                                 // every call until the write fails.
                                                 static const std::string piece(64 * 1024, 'z');
                                                 return sink.write(piece.data(), piece.size());
                                             });
            return;
        }
        // Shared, because the provider lambda outlives this handler and must own the bytes.
        auto body = std::make_shared<std::string>(std::move(bytes));
        const bool truncated = fault == FeedFault::truncated_artifact;
        // The declared length is always the full size, even when only half is sent.
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [body, truncated](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     // With truncation the end is half the size. A 1000-byte file
                                     // sends bytes 0 to 499; the call at offset 500 then returns
                                     // false and the connection drops.
                                     const std::size_t end = truncated ? body->size() / 2 : body->size();
                                     // Half sent, then the connection drops short of the declared length.
                                     if (offset >= end) return false;
                                     // The chunk is clipped so it never passes the end.
                                     return sink.write(body->data() + offset, std::min(length, end - offset));
                                 });
    });
}

}  // namespace dm::dev
