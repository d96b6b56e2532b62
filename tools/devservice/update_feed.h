// The launcher-update half of the development game service: the feed at /launcher/latest.json
// (docs/update-feed.md) and the offered launcher file, signed with the real `minisign` program
// and the development key pair of tools/update_test_key, with faults on demand.
//
//   UpdateFeed& feed = service.update_feed();
//   feed.offer({.version = "0.0.3", .artifact = new_launcher});   // signs it now
//   feed.set_fault(FeedFault::other_version);
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace dm::dev {

enum class FeedFault {
    none,
    bad_signature,       // one byte of the signature differs
    other_key,           // signed by a key pair the launcher does not trust
    other_version,       // the trusted comment names another version
    other_platform,      // the trusted comment names another platform
    truncated_artifact,  // the download declares the whole length, sends half, and drops
    withdrawn,           // the feed answers 204: nothing on offer
    not_found,           // the feed answers 404
    endless_feed,        // the feed's body never ends
    endless_artifact,    // the download's body never ends
    redirect_to_file,    // the feed answers 302 to a file: address
};

// Runs the real `minisign` with `args` (its input closed, its output discarded); throws when it
// fails. Tests sign and make keys with it too.
void run_minisign(std::vector<std::string> args);

// A fault's name as the command line takes it ("bad_signature", ...); nothing for an unknown one.
std::optional<FeedFault> feed_fault_named(const std::string& name);

struct UpdateOffer {
    std::string version;
    std::filesystem::path artifact;  // the new launcher's file
    bool legacy_signature = false;   // minisign -l: Ed25519 over the whole file, not prehashed
    std::string notes = "A newer launcher.";
    std::string pub_date = "2026-12-16T09:00:00Z";
    std::string platform = "linux-x86_64";
};

class UpdateFeed {
public:
    UpdateFeed();
    ~UpdateFeed();

    // Routes /launcher/...; `origin` is the address the feed names its download under.
    void attach(httplib::Server& server, std::string origin);

    // Copies and signs the artifact; the feed lists it from now on. Throws when minisign fails.
    void offer(UpdateOffer offer);
    void set_fault(FeedFault fault) { m_fault = fault; }
    // The feed's reply as given, in place of the one built from the offer.
    void set_feed_reply(int status, std::string body);

    // The feed text built from the offer (with the current fault's signature).
    std::string feed_text() const;
    int feed_requests() const { return m_feed_requests.load(); }
    int artifact_requests() const { return m_artifact_requests.load(); }

private:
    std::string sign(const std::filesystem::path& key, const std::string& comment, bool legacy) const;

    std::filesystem::path m_work;  // copies, signatures, the untrusted key pair
    std::string m_origin;
    mutable std::mutex m_mutex;  // guards the offer, its signatures and the set reply
    std::optional<UpdateOffer> m_offer;
    std::map<FeedFault, std::string> m_signatures;  // by fault; none holds the good one
    std::optional<std::pair<int, std::string>> m_feed_reply;
    std::atomic<FeedFault> m_fault{FeedFault::none};
    std::atomic<int> m_feed_requests{0}, m_artifact_requests{0};
};

}  // namespace dm::dev
