// login, session and logout against the development service on loopback.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <spawn.h>
#include <sys/wait.h>

#include "auth/remember.h"
#include "auth/session_file.h"
#include "fixture.h"
#include "lib/commands.h"
#include "lib/logout.h"
#include "testing/child_process.h"
#include "testing/closed_port.h"

extern char** environ;

namespace dm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::ordered_json;

// Commands answer JSON null when no one is signed in.
const ordered_json null_answer(nullptr);
// This is the shape login and session answer with when someone is signed in, e.g. {"id":"demo"}.
ordered_json id_answer(const std::string& id) { return ordered_json{{"id", id}}; }

// Each test gets a fresh temporary home, its own DM_ROOT and a development service that DM_API_URL
// points at, plus an empty AuthState for the commands to share.
class Account : public ::testing::Test {
protected:
    // Reads the session under the state's mutex, the same lock the tests take whenever they touch
    // state.session.
    std::optional<std::string> signed_in() {
        std::lock_guard lock(state.mutex);
        if (!state.session) return std::nullopt;
        return state.session->id;
    }
    // A remembered session is one whose file exists in the data folder.
    bool remembered() { return std::filesystem::exists(env.session_file()); }
    // Signs in with create false and remember true. The ASSERTs inside a helper only end the
    // helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void sign_in_remembered(const std::string& id = "demo", const std::string& password = "dunmarrow") {
        auto r = login(state, id, password, false, true);
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(remembered());
    }
    // A loopback port with nothing listening, so every request fails as "network" without reaching
    // any service.
    void point_at_nothing() { env.env().set("DM_API_URL", "http://127.0.0.1:" + std::to_string(test::closed_port())); }

    test::ServiceEnv env;
    AuthState state;
};

// login takes (state, id, password, create, remember); the last flag is sent to the service, but
// the reply alone decides whether a file is written.
TEST_F(Account, LoginRemembersTheSessionOnlyWhenTheReplyCarriesAToken) {
    auto r = login(state, "demo", "dunmarrow", false, true);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, id_answer("demo"));
    EXPECT_EQ(signed_in(), "demo");
    {
        std::lock_guard lock(state.mutex);
        // The one-time code held in memory must be one the service will accept.
        EXPECT_TRUE(env.api().otp_valid("demo", *state.session->otp));
    }
    const auto tokens = env.api().issued_tokens();
    ASSERT_EQ(tokens.size(), 1u);
    // load_session gives back the issued token, yet the checks below show the file's text holds
    // neither it nor the password.
    EXPECT_EQ(load_session(env.root()), (Saved{"demo", tokens[0]}));
    const std::string file = test::read_file_text(env.session_file());
    EXPECT_EQ(file.find(tokens[0]), std::string::npos) << "the token is on disk in the clear";
    EXPECT_EQ(file.find("dunmarrow"), std::string::npos) << "the password is on disk";
    // The body lists id, password and remember in that order.
    EXPECT_EQ(env.api().requests("login")[0].body, R"({"id":"demo","password":"dunmarrow","remember":true})");

    // Asked to be remembered, answered without a token: the earlier file goes too.
    env.api().set_remember_grant(dev::RememberGrant::never);
    ASSERT_TRUE(login(state, "kara", "kuzgun123", false, true));
    EXPECT_EQ(signed_in(), "kara");
    EXPECT_FALSE(remembered());

    // Not asked, yet granted: kept.
    env.api().set_remember_grant(dev::RememberGrant::always);
    ASSERT_TRUE(login(state, "demo", "dunmarrow", false, false));
    // remember was false, yet the file holds the newest token the service granted.
    EXPECT_EQ(load_session(env.root())->remember, env.api().issued_tokens().back());
}

TEST_F(Account, CreateSendsRegisterAndPassesTheServicesCodesThrough) {
    // create true sends a "register" request instead of "login".
    auto r = login(state, "newcomer", "sekiz harf", true, false);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, id_answer("newcomer"));
    EXPECT_EQ(env.api().requests("register")[0].body, R"({"id":"newcomer","password":"sekiz harf","remember":false})");
    EXPECT_FALSE(remembered());

    struct Row {
        std::string id, password;
        bool create;
        std::string code;
    };
    // Service codes come back unchanged as the error string, whether from register or from login.
    const Row rows[] = {
        {"demo", "whatever1", true, "id_taken"},
        {"", "whatever1", true, "invalid_id"},
        {"fresh", "123", true, "invalid_password"},
        {"demo", "wrong", false, "bad_credentials"},
        {"", "", false, "bad_credentials"},
        {"banned", "dunmarrow", false, "banned"},
    };
    for (const auto& row : rows) {
        auto failed = login(state, row.id, row.password, row.create, true);
        ASSERT_FALSE(failed) << row.code;
        EXPECT_EQ(failed.error(), row.code);
        EXPECT_EQ(signed_in(), "newcomer") << "a failed attempt leaves the session";
    }
    const auto seen = env.api().requests();
    // Every failed row still reached the service; the last one sent is the banned login, with
    // remember true.
    EXPECT_EQ(seen.back().body, R"({"id":"banned","password":"dunmarrow","remember":true})");
}

TEST_F(Account, LoginTurnsBrokenRepliesIntoCodes) {
    const std::pair<dev::ApiFault, const char*> rows[] = {
        {dev::ApiFault::html_500, "bad_response"},
        {dev::ApiFault::ok_without_otp, "bad_response"},
        {dev::ApiFault::rate_limited, "rate_limited"},
    };
    for (auto [fault, code] : rows) {
        env.api().set_fault(fault);
        auto r = login(state, "demo", "dunmarrow", false, true);
        ASSERT_FALSE(r) << code;
        EXPECT_EQ(r.error(), code);
    }
    // The service answers with another id, yet the command answers the id that was sent, as
    // parse_auth_response does.
    env.api().set_fault(dev::ApiFault::wrong_id);
    auto r = login(state, "demo", "dunmarrow", false, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, id_answer("demo"));
    EXPECT_FALSE(remembered());
}

TEST_F(Account, AnAddressOfASingleSlashIsNetworkWithoutARequest) {
    // Neither base forms an address the command will use, so it fails as "network" before any
    // request.
    for (const char* base : {"/", "dunmarrow"}) {
        env.env().set("DM_API_URL", base);
        auto r = login(state, "demo", "dunmarrow", false, true);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "network");
    }
    // Extra slashes after the origin still reach the service, and the count of one shows the two
    // bases above sent nothing.
    env.env().set("DM_API_URL", env.service().origin() + "///");
    EXPECT_TRUE(login(state, "demo", "dunmarrow", false, true));
    EXPECT_EQ(env.api().requests().size(), 1u);
}

// The one test that waits out the real 15 seconds of a request to the service.
TEST_F(Account, AServiceThatNeverAnswersIsNetworkAfterFifteenSecondsAndTheSessionStays) {
    // A remembered session first, so the checks below can see that a timed-out login leaves it
    // alone.
    ASSERT_NO_FATAL_FAILURE(sign_in_remembered());
    env.api().set_fault(dev::ApiFault::silent);
    const auto start = Clock::now();
    auto r = login(state, "kara", "kuzgun123", false, true);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "network");
    // The bounds bracket the 15 second limit, with slack for a slow machine.
    EXPECT_GE(took, 14500ms);
    EXPECT_LT(took, 19s);
    EXPECT_EQ(signed_in(), "demo");
    EXPECT_EQ(load_session(env.root())->id, "demo");
}

TEST_F(Account, AnUnwritableDataFolderSignsInForThisRunOnly) {
    // DM_ROOT below an ordinary file can never be created as a folder, so saving fails while
    // signing in still succeeds.
    std::filesystem::create_directories(env.home() / "blocked");
    test::write_file(env.home() / "blocked" / "file", "");
    env.env().set("DM_ROOT", (env.home() / "blocked" / "file" / "root").string());
    auto r = login(state, "demo", "dunmarrow", false, true);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(signed_in(), "demo");
    EXPECT_EQ(load_session(env.home() / "blocked" / "file" / "root"), std::nullopt);
}

TEST_F(Account, SessionAnswersFromMemoryWithoutARequest) {
    // With no session in memory and no file, session answers null without asking the service.
    EXPECT_EQ(*session(state), null_answer) << "no session, no file";
    EXPECT_TRUE(env.api().requests().empty());

    ASSERT_TRUE(login(state, "demo", "dunmarrow", false, false));
    {
        std::lock_guard lock(state.mutex);
        state.session->otp.reset();  // as after `play` took the code
    }
    // Pointing at nothing and clearing the log shows that the answer comes from memory, even once
    // the one-time code is gone.
    point_at_nothing();
    env.api().clear_requests();
    EXPECT_EQ(*session(state), id_answer("demo"));
    EXPECT_TRUE(env.api().requests().empty());
}

TEST_F(Account, SessionResumesTheRememberedSession) {
    ASSERT_NO_FATAL_FAILURE(sign_in_remembered());
    const Saved before = *load_session(env.root());
    // A fresh AuthState stands for a new start: session reads the file and resumes with the
    // remembered token.
    AuthState fresh;
    EXPECT_EQ(*session(fresh), id_answer("demo"));
    std::lock_guard lock(fresh.mutex);
    ASSERT_TRUE(fresh.session && fresh.session->otp);
    EXPECT_TRUE(env.api().otp_valid("demo", *fresh.session->otp));
    EXPECT_EQ(env.api().requests("resume")[0].body,
              R"({"id":"demo","remember":")" + before.remember + "\"}");
    EXPECT_EQ(load_session(env.root()), before) << "a reply without a token keeps the file";
}

TEST_F(Account, OnlyBannedAndSessionExpiredGiveTheRememberedSessionUp) {
    ASSERT_NO_FATAL_FAILURE(sign_in_remembered());
    const std::string stored = test::read_file_text(env.session_file());
    // Only the exact lowercase codes "banned" and "session_expired" delete the file. A different
    // case, a trailing space, a broken reply or an empty code all keep it.
    const std::pair<std::string, bool> rows[] = {
        {"Banned", true}, {"session_expired ", true}, {"bad_response", true}, {"", true},
        {"banned", false}, {"session_expired", false},
    };
    for (const auto& [code, kept] : rows) {
        test::write_file(env.session_file(), stored);
        // A service of our own that answers the code given.
        const std::string reply = code == "bad_response" ? "<html>" : R"({"ok":false,"error":")" + code + "\"}";
        // The server lives for one iteration; its destructor stops it and joins its thread before
        // the next row.
        test::LocalServer fake([&](httplib::Server& s) {
            s.Post("/api/resume", [&](const httplib::Request&, httplib::Response& res) {
                res.set_content(reply, "application/json");
            });
        });
        env.env().set("DM_API_URL", fake.origin());
        AuthState fresh;
        // Whatever the code, a failed resume answers null and leaves no session in memory.
        EXPECT_EQ(*session(fresh), null_answer) << code;
        EXPECT_EQ(remembered(), kept) << code;
        EXPECT_FALSE(fresh.session);
    }

    // The real service: a revoked token is "session_expired", and the next call sends nothing.
    env.env().set("DM_API_URL", env.service().origin());
    ASSERT_NO_FATAL_FAILURE(sign_in_remembered());
    // After the tokens are revoked, the resume fails with "session_expired" and deletes the file,
    // so the second call has nothing to send.
    env.api().revoke_tokens("demo");
    AuthState fresh;
    EXPECT_EQ(*session(fresh), null_answer);
    EXPECT_FALSE(remembered());
    env.api().clear_requests();
    EXPECT_EQ(*session(fresh), null_answer);
    EXPECT_TRUE(env.api().requests().empty());
}

// A network failure answers null but keeps the file, so the same state resumes once the service is
// back.
TEST_F(Account, AnUnreachableServiceKeepsTheFileForALaterResume) {
    ASSERT_NO_FATAL_FAILURE(sign_in_remembered());
    point_at_nothing();
    AuthState fresh;
    EXPECT_EQ(*session(fresh), null_answer);
    EXPECT_TRUE(remembered());
    env.env().set("DM_API_URL", env.service().origin());
    EXPECT_EQ(*session(fresh), id_answer("demo"));
}

TEST_F(Account, TwoSessionCallsAtOnceBothAnswerTheId) {
    ASSERT_NO_FATAL_FAILURE(sign_in_remembered());
    AuthState fresh;
    // Two session calls run at once on one state; both must answer the id, and a single session is
    // left.
    auto first = std::async(std::launch::async, [&] { return session(fresh); });
    auto second = std::async(std::launch::async, [&] { return session(fresh); });
    EXPECT_EQ(*first.get(), id_answer("demo"));
    EXPECT_EQ(*second.get(), id_answer("demo"));
    std::lock_guard lock(fresh.mutex);
    EXPECT_EQ(fresh.session->id, "demo");
}

TEST_F(Account, LogoutTellsTheServiceOnlyWithARememberedSession) {
    // Logging out with nothing signed in still answers null.
    EXPECT_EQ(*logout(state), null_answer);
    ASSERT_TRUE(login(state, "demo", "dunmarrow", false, false));
    EXPECT_EQ(*logout(state), null_answer);
    EXPECT_EQ(signed_in(), std::nullopt);
    // A session that was not remembered has no token, so logout sends nothing.
    EXPECT_TRUE(env.api().requests("logout").empty());

    ASSERT_NO_FATAL_FAILURE(sign_in_remembered());
    const Saved saved = *load_session(env.root());
    EXPECT_EQ(*logout(state), null_answer);
    EXPECT_EQ(signed_in(), std::nullopt);
    EXPECT_FALSE(remembered());
    ASSERT_EQ(env.api().requests("logout").size(), 1u);
    EXPECT_EQ(env.api().requests("logout")[0].body, R"({"id":"demo","remember":")" + saved.remember + "\"}");
    // The token the logout sent is no longer accepted afterwards.
    EXPECT_EQ(resume_session(env.service().origin(), saved).error(), AuthError::with_code("session_expired"))
        << "the service forgot the token";
}

TEST_F(Account, LogoutWithTheServiceUnreachableStillForgetsEverything) {
    ASSERT_NO_FATAL_FAILURE(sign_in_remembered());
    point_at_nothing();
    EXPECT_EQ(*logout(state), null_answer);
    EXPECT_FALSE(remembered());
    EXPECT_EQ(signed_in(), std::nullopt);

    // A file left from an earlier run, nothing in memory: the file's id and token are sent.
    env.env().set("DM_API_URL", env.service().origin());
    ASSERT_NO_FATAL_FAILURE(sign_in_remembered("kara", "kuzgun123"));
    const Saved saved = *load_session(env.root());
    AuthState fresh;
    // Nothing is in memory, so the id and token sent come from the file.
    EXPECT_EQ(*logout(fresh), null_answer);
    EXPECT_EQ(env.api().requests("logout").back().body, R"({"id":"kara","remember":")" + saved.remember + "\"}");
    EXPECT_FALSE(remembered());
}

TEST_F(Account, LogoutWaitsForASilentServiceAtMostItsLimit) {
    ASSERT_NO_FATAL_FAILURE(sign_in_remembered());
    // Only logout requests go unanswered.
    env.api().set_fault(dev::ApiFault::silent, "logout");
    const auto start = Clock::now();
    // logout_within waits no longer than the given limit; the bounds allow 650 ms to 5 s around
    // the 700 ms asked for.
    EXPECT_EQ(*logout_within(state, 700ms), null_answer);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 650ms);
    EXPECT_LT(took, 5s);
    // Even when the service never answers, the file and the session in memory are both gone.
    EXPECT_FALSE(remembered());
    EXPECT_EQ(signed_in(), std::nullopt);
}

// The launcher restarted: a new process with the same data folder resumes the session.
TEST_F(Account, ANewProcessResumesTheRememberedSession) {
    ASSERT_NO_FATAL_FAILURE(sign_in_remembered());
    const auto answer = env.home() / "answer.json";
    // Tells the child where to write its answer; the same variable also stops SessionChild from
    // skipping.
    env.env().set("DM_TEST_SESSION_ANSWER", answer.string());
    // The child is this test binary run again with only SessionChild.AnswersSession selected.
    const pid_t child = test::spawn({"/proc/self/exe", "--gtest_filter=SessionChild.AnswersSession"});
    ASSERT_GT(child, 0);
    ASSERT_EQ(test::wait_for(child), 0);
    EXPECT_EQ(test::read_file_text(answer), R"({"id":"demo"})");
    // The single resume request is the child's, made from the file alone.
    EXPECT_EQ(env.api().requests("resume").size(), 1u);
}

// Run only as the child of the test above.
TEST(SessionChild, AnswersSession) {
    const char* file = std::getenv("DM_TEST_SESSION_ANSWER");
    // Without the variable this is an ordinary run of the suite, and there is nothing to do.
    if (!file) GTEST_SKIP() << "run by ANewProcessResumesTheRememberedSession";
    AuthState fresh;
    // Writes the child's session answer as compact JSON, which the parent compares as text.
    test::write_file(file, session(fresh)->dump());
}

}  // namespace
}  // namespace dm
