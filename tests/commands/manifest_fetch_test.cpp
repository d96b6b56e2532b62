/*
 * Tests fetch_manifest and manifest_url. fetch_manifest returns a Manifest or an error code. A
 * non-2xx status gives server_error. An empty, malformed, endless or too-slow body gives
 * manifest_invalid. A bad address, refused connection, head timeout, unaccepted certificate or
 * https-to-http redirect gives server_unreachable. The fixture serves the manifest from a
 * development service whose status, body and delays each test sets.
 */
#include "commands/manifest_fetch.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "config/service.h"
#include "devservice/dev_service.h"
#include "testing/closed_port.h"
#include "testing/game_files.h"
#include "testing/scoped_env.h"
#include "testing/trusted_roots.h"

namespace dm {
namespace {

using namespace std::chrono_literals;
using dev::ManifestReply;

const std::string valid = R"({"version":"7","base_url":"http://x/","files":[["a",1,"h"]]})";

class FetchManifest : public ::testing::Test {
protected:
    test::TempDir dir;
    dev::DevService service{{dir.path()}};

    // Maps the result to "ok" or the error code, so each failure can be compared as a string.
    std::string fetch(ManifestReply reply) {
        service.content().set_manifest(std::move(reply));
        auto m = fetch_manifest(service.manifest_url());
        return m ? "ok" : m.error();
    }
};

TEST_F(FetchManifest, ReadsTheServedManifest) {
    test::put_file(dir / "bin/a.dll", "abc");
    auto m = fetch_manifest(service.manifest_url());
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->base_url, service.content().base_url());
    ASSERT_EQ(m->files.size(), 1u);
    // The development service builds the manifest from its content folder, so the one file comes
    // back with its path, size and digest.
    EXPECT_EQ(m->files[0], (Entry{"bin/a.dll", 3, test::digest_of("abc")}));
}

TEST_F(FetchManifest, AnswersTheCodeOfEachFailure) {
    EXPECT_EQ(fetch({.status = 404, .body = valid}), "server_error");
    EXPECT_EQ(fetch({.status = 500, .body = valid}), "server_error");
    EXPECT_EQ(fetch({.status = 204, .body = ""}), "manifest_invalid");
    EXPECT_EQ(fetch({.status = 200, .body = valid + ","}), "manifest_invalid");
    // Any 2xx is accepted, not only 200, while the 204 above fails because its body is empty.
    EXPECT_EQ(fetch({.status = 203, .body = valid}), "ok");
    // A one-second stall in the body stays within the limit.
    EXPECT_EQ(fetch({.status = 200, .body = valid, .body_stall = 1s}), "ok");

    // Text that is not a URL, a URL with no scheme, a refused port and an empty address all give
    // server_unreachable.
    for (std::string address : {std::string("not a url"), std::string("127.0.0.1/manifest.json"),
                                "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/m", std::string("")}) {
        auto m = fetch_manifest(address);
        ASSERT_FALSE(m) << address;
        EXPECT_EQ(m.error(), "server_unreachable") << address;
    }
}

// The one test that waits out the real 20 seconds.
TEST_F(FetchManifest, LimitDuringTheBodyIsAnInvalidManifest) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch({.status = 200, .body = valid, .body_stall = 40s}), "manifest_invalid");
    const auto took = std::chrono::steady_clock::now() - start;
    // The body stall is 40s but the fetch gives up near the 20s limit, and the bounds allow for
    // timing slack.
    EXPECT_GE(took, 19500ms);
    EXPECT_LT(took, 30s);
}

TEST_F(FetchManifest, LimitBeforeTheHeadIsUnreachable) {
    service.content().set_manifest({.status = 200, .body = valid, .head_delay = 40s});
    const auto start = std::chrono::steady_clock::now();
    // A 700ms limit against a 40s delay before the response head means the head never arrives,
    // which counts as unreachable.
    auto m = fetch_manifest(service.manifest_url(), 700ms);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), "server_unreachable");
    EXPECT_GE(took, 650ms);
    EXPECT_LT(took, 5s);
}

// A server whose manifest never ends: the fetch gives up at the body limit instead of taking all
// the memory.
TEST(FetchManifestLimit, EndlessBodyIsAnInvalidManifest) {
    httplib::Server server;
    std::atomic<std::uint64_t> sent{0};
    server.Get("/manifest.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [&](std::size_t, httplib::DataSink& sink) {
            static const std::string block = [] {
                std::string b;
                while (b.size() < (1 << 20)) b += R"(["a",1,"h"],)";
                return b;
            }();
            // The manifest's opening is written only on the first call, before any block.
            if (sent == 0 && !sink.write(R"({"version":"1","base_url":"x","files":[)", 39)) return false;
            // The server stops by itself after 1 GiB, so the test ends even if the client never
            // closes.
            if (sent > (std::uint64_t{1} << 30) || !sink.write(block.data(), block.size())) return false;
            sent += block.size();
            return true;
        });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    auto m = fetch_manifest("http://127.0.0.1:" + std::to_string(port) + "/manifest.json");
    server.stop();
    serving.join();
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), "manifest_invalid");
    // The 64 MiB allowance covers data already in flight when the client stopped.
    EXPECT_LT(sent, manifest_body_limit + (std::uint64_t{64} << 20)) << "read on past the limit";
}

TEST(FetchManifestTls, UntrustedCertificateIsUnreachable) {
    test::TempDir dir;
    dev::DevService service({.content_folder = dir.path(), .self_signed_tls = true});
    auto m = fetch_manifest(service.manifest_url());
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), "server_unreachable");
    // The TLS handshake failed, so no request ever reached the handler.
    EXPECT_EQ(service.content().manifest_requests(), 0);
}

// The manifest names the digests that every game file is checked against: an https address never
// lets it arrive over plain http. Another https origin is fine.
TEST(FetchManifestTls, AnHttpsManifestNeverArrivesOverHttp) {
    test::TempDir dir;
    dev::DevService secure({.content_folder = dir.path(), .self_signed_tls = true});
    dev::DevService other_secure({.content_folder = dir.path(), .self_signed_tls = true});
    dev::DevService plain({.content_folder = dir.path()});
    // Only these two certificates are accepted during the test.
    test::TrustedRoots roots(secure.certificate_pem() + other_secure.certificate_pem());
    // Each redirect status is checked, and none may downgrade to http.
    for (int status : {301, 302, 303, 307, 308}) {
        auto m = fetch_manifest(secure.redirect("/manifest.json", status, plain.manifest_url()));
        ASSERT_FALSE(m) << status;
        EXPECT_EQ(m.error(), "server_unreachable") << status;
    }
    EXPECT_EQ(plain.content().manifest_requests(), 0);
    // The plain server received no request at all, not even one refused later.
    EXPECT_TRUE(plain.received().empty());

    auto m = fetch_manifest(secure.redirect("/manifest.json", 302, other_secure.manifest_url()));
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(other_secure.content().manifest_requests(), 1);
}

TEST(ManifestUrl, EnvironmentOverBuiltIn) {
    test::ScopedEnv env;
    env.unset("DM_MANIFEST_URL");
    EXPECT_EQ(manifest_url(), builtin_manifest_url);
    env.set("DM_MANIFEST_URL", "");
    // An unset variable and an empty variable both fall back to the built-in address.
    EXPECT_EQ(manifest_url(), builtin_manifest_url);
#ifndef _WIN32  // UTF-16 variables hold no invalid UTF-8 (EnvOr.LoneSurrogateIsNotUsable)
    env.set("DM_MANIFEST_URL", "\xff://x");
    EXPECT_EQ(manifest_url(), builtin_manifest_url);
#endif
    env.set("DM_MANIFEST_URL", " http://127.0.0.1:9/m.json ");
    // The value is used as written, with its spaces kept.
    EXPECT_EQ(manifest_url(), " http://127.0.0.1:9/m.json ");
    EXPECT_EQ(builtin_manifest_url, "https://dunmarrow.orvane.tr/manifest.json");
}

}  // namespace
}  // namespace dm
