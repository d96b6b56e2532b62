/*
 * Tests api_post, compact_json and the reply limits of the auth service client. The ApiPost
 * fixture runs the development service and records each request it receives, so a test can compare
 * what api_post sent (path, content type, body) with what came back. api_post counts any HTTP
 * status as a reply. Unusable bases, refused connections, replies over api_reply_limit, stalled
 * bodies and redirects that leave the origin all give AuthError::network(). Local httplib servers
 * cover huge, endless and redirecting replies that the development service does not produce.
 */
#include "auth/service_api.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>

#include "auth/remember.h"
#include "config/service.h"
#include "fixture.h"
#include "testing/closed_port.h"

namespace dm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ServiceOrigin, IsAnOriginWithNoPath) {
    EXPECT_EQ(service_origin.find('/', 8), std::string_view::npos) << "an origin: no path, no trailing slash";
}

TEST(CompactJson, EscapesOnlyWhatJsonRequires) {
    std::string controls;
    // These are all 32 characters below 0x20, and JSON requires every one of them to be escaped.
    for (char c = 0; c < 0x20; ++c) controls += c;
    const nlohmann::ordered_json body{{"id", "a\"b\\c/d çğ 😀 \x7f"}, {"password", controls}, {"remember", true}};
    EXPECT_EQ(compact_json(body),
              "{\"id\":\"a\\\"b\\\\c/d çğ 😀 \x7f\",\"password\":\""
              "\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
              "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
              "\\u001e\\u001f\",\"remember\":true}");
}

// Each test gets a fresh environment, so recorded requests and set faults never carry over between
// tests.
class ApiPost : public ::testing::Test {
protected:
    test::ServiceEnv env;
};

TEST_F(ApiPost, SendsTheCompactBodyAsJsonUnderApi) {
    const nlohmann::ordered_json body{{"id", "Çağrı \"x\"\n"}, {"remember", "tok/\\"}};
    // The development service answers this resume with 401 and session_expired, and api_post hands
    // that status and body back unchanged.
    auto reply = api_post(env.service().origin(), "resume", body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 401);
    EXPECT_EQ(reply->body, R"({"ok":false,"error":"session_expired"})");
    auto seen = env.api().requests();
    // Exactly one recorded request means api_post made no retry.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "resume");
    EXPECT_EQ(seen[0].content_type, "application/json");
    // The body on the wire is exactly compact_json's output: the quote, newline and backslash are
    // escaped and the slash is not.
    EXPECT_EQ(seen[0].body, "{\"id\":\"Çağrı \\\"x\\\"\\n\",\"remember\":\"tok/\\\\\"}");
}

TEST_F(ApiPost, RemovesEveryTrailingSlashOfTheBase) {
    // Bases with zero, one and three trailing slashes must all reach the same "language" endpoint,
    // so every trailing slash is removed before the path is joined.
    for (const std::string suffix : {"", "/", "///"}) {
        // Clearing first makes the count below belong to this suffix alone.
        env.api().clear_requests();
        ASSERT_TRUE(api_post(env.service().origin() + suffix, "language", {{"lang", "tr"}})) << suffix;
        ASSERT_EQ(env.api().requests("language").size(), 1u) << suffix;
        EXPECT_EQ(env.api().requests()[0].body, R"({"lang":"tr"})");
    }
}

TEST_F(ApiPost, AnUnusableAddressSendsNothing) {
    // None of these has both a scheme and a host: a bare slash, empty text, a bare word, an IP
    // without a scheme, and a lone path. Each one fails as a network error.
    for (const std::string base : {"/", "", "dunmarrow", "127.0.0.1", "/api"}) {
        auto reply = api_post(base, "login", {{"id", "demo"}});
        ASSERT_FALSE(reply) << base;
        EXPECT_EQ(reply.error(), AuthError::network()) << base;
    }
    // The fixture's service saw none of them, so no rejected base was sent anywhere.
    EXPECT_TRUE(env.api().requests().empty());
    // A well-formed address whose port refuses connections is also a failure.
    EXPECT_FALSE(api_post("http://127.0.0.1:" + std::to_string(test::closed_port()), "login", {}));
}

TEST_F(ApiPost, AnyStatusIsAnAnswerAndAnHtmlBodyIsBadResponse) {
    env.api().set_fault(dev::ApiFault::html_500);
    auto reply = api_post(env.service().origin(), "login", {{"id", "demo"}, {"password", "dunmarrow"}, {"remember", false}});
    ASSERT_TRUE(reply);
    // A 500 with an HTML body is still a successful api_post; parse_auth_response rejects the
    // non-JSON body afterwards as bad_response.
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(parse_auth_response("demo", reply->body).error(), AuthError::with_code("bad_response"));
}

TEST_F(ApiPost, InvalidUtf8InTheReplyBecomesReplacementCharacters) {
    env.api().set_fault(dev::ApiFault::invalid_utf8);
    auto reply = api_post(env.service().origin(), "login", {{"id", "demo"}, {"password", "dunmarrow"}, {"remember", false}});
    ASSERT_TRUE(reply);
    auto grant = parse_auth_response("demo", reply->body);
    ASSERT_TRUE(grant) << grant.error().code;
    // The otp starts with two U+FFFD replacement characters, which shows the invalid bytes were
    // replaced rather than the reply being rejected.
    EXPECT_TRUE(grant->otp.starts_with("\xef\xbf\xbd\xef\xbf\xbd")) << grant->otp;
}

// The real 15 seconds are waited out once, by the login command's test; here a short limit.
TEST_F(ApiPost, ABodyStillArrivingAtTheLimitIsNetwork) {
    env.api().set_fault(dev::ApiFault::stalled_body);
    const auto start = Clock::now();
    // The last argument overrides the default time limit with 700ms.
    auto reply = api_post(env.service().origin(), "login", {{"id", "demo"}, {"password", "dunmarrow"}, {"remember", true}},
                          700ms);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), AuthError::network());
    // The 650ms floor leaves room for timer slack. The 5s ceiling shows that the given limit, not
    // the default, ended the wait.
    EXPECT_GE(took, 650ms);
    EXPECT_LT(took, 5s);
}

// Servers of our own for what the development service does not do: huge or endless bodies and
// redirects.
using RawServer = test::LocalServer;

// A reply of exactly api_reply_limit bytes is read in full, and one byte more is refused.
TEST(ApiPostLimits, AReplyOverOneMebibyteIsNetworkAndOneAtItIsRead) {
    RawServer server([](httplib::Server& s) {
        s.Post("/api/exact", [](const httplib::Request&, httplib::Response& res) {
            std::string body = R"({"ok":true,"otp":")";
            // The prefix {"ok":true,"otp":" is 18 bytes and the closing quote and brace are 2
            // more, so the filler is limit minus 20 and the body totals exactly api_reply_limit.
            body += std::string(api_reply_limit - body.size() - 2, 'a') + "\"}";
            res.set_content(body, "application/json");
        });
        s.Post("/api/huge", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(api_reply_limit + 1, ' '), "application/json");
        });
        // Endless: the body never stops until the client gives up.
        s.Post("/api/endless", [](const httplib::Request&, httplib::Response& res) {
            // The provider writes 64 KiB blocks for as long as the sink accepts them, so the reply
            // ends only when the client closes.
            res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
                // The block is static, so it is built once and reused for every call.
                static const std::string block(64 * 1024, '[');
                return sink.write(block.data(), block.size());
            });
        });
    });
    auto exact = api_post(server.origin(), "exact", {});
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->body.size(), api_reply_limit);
    // The body at the limit also parses as a grant, not only arrives.
    EXPECT_TRUE(parse_auth_response("x", exact->body));
    EXPECT_EQ(api_post(server.origin(), "huge", {}).error(), AuthError::network());
    const auto start = Clock::now();
    EXPECT_EQ(api_post(server.origin(), "endless", {}).error(), AuthError::network());
    // Finishing within 10s shows the size cap stopped the read before any time limit could.
    EXPECT_LT(Clock::now() - start, 10s) << "stopped at the limit, not at the time limit";
}

TEST(ApiPostLimits, RedirectsAreFollowedOnlyWithinTheOrigin) {
    // Counts every request that reaches the other origin; it must stay at 0.
    std::atomic<int> elsewhere{0};
    RawServer target([&](httplib::Server& s) {
        auto answer = [&](const httplib::Request&, httplib::Response& res) {
            ++elsewhere;
            res.set_content(R"({"ok":true,"otp":"elsewhere"})", "application/json");
        };
        // The target answers GET as well, so a 302 that turns the POST into a GET would still be
        // counted.
        s.Get("/api/login", answer);
        s.Post("/api/login", answer);
    });
    RawServer server([&](httplib::Server& s) {
        s.Post("/api/login", [&](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(target.origin() + "/api/login", 302);
        });
        s.Post("/api/keep", [&](const httplib::Request&, httplib::Response& res) {
            // A 307 keeps the method and body, so this checks a cross-origin redirect that would
            // resend the same POST.
            res.set_redirect(target.origin() + "/api/login", 307);
        });
        s.Post("/api/moved", [](const httplib::Request&, httplib::Response& res) {
            // A relative target stays on the same origin, so this is the one redirect that must be
            // followed.
            res.set_redirect("/api/here", 307);
        });
        s.Post("/api/here", [](const httplib::Request& req, httplib::Response& res) {
            // The answer is "here" only if the original body was resent intact after the 307.
            const std::string otp = req.body == R"({"id":"demo"})" ? "here" : "lost";
            res.set_content(R"({"ok":true,"otp":")" + otp + R"("})", "application/json");
        });
        s.Post("/api/file", [](const httplib::Request&, httplib::Response& res) {
            // The file and ftp targets have non-HTTP schemes, and each must be refused as a
            // network error.
            res.set_redirect("file:///etc/passwd", 302);
        });
        s.Post("/api/ftp", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("ftp://127.0.0.1/x", 307);
        });
    });
    auto followed = api_post(server.origin(), "moved", {{"id", "demo"}});
    ASSERT_TRUE(followed);
    EXPECT_EQ(parse_auth_response("x", followed->body)->otp, "here");
    for (const char* path : {"login", "keep", "file", "ftp"}) {
        auto refused = api_post(server.origin(), path, {{"id", "demo"}});
        ASSERT_FALSE(refused) << path << ": followed";
        EXPECT_EQ(refused.error(), AuthError::network()) << path;
    }
    EXPECT_EQ(elsewhere, 0) << "a request went to another origin";
}

}  // namespace
}  // namespace dm
