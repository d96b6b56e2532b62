/*
 * Drives invoke_handler, which finds a command by its exact name, checks its arguments and answers
 * through the Reply it is given, on a host whose tasks run on the shared pool. A known name
 * returns true and the call gets one answer; an unknown one returns false and leaves the reply
 * unanswered. Argument errors come back as failures whose JSON is the quoted error text. Settings
 * commands answer on the calling thread, the others tested here on pool workers. Reply passes on
 * only its first answer, and Answer turns a value into compact JSON.
 */
#include "lib/invoke_handler.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "auth/auth_state.h"
#include "support/task_pool.h"
#include "testing/closed_port.h"
#include "testing/fake_host.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace dm {
namespace {

// The launcher's tasks run on the real shared pool; every answer is kept with its thread.
class PoolHost : public test::FakeHost {
public:
    // AuthState is registered so the account commands find their shared state on the host.
    PoolHost() : FakeHost(Tasks::on_shared_pool) { states().manage<AuthState>(); }
};

// Sends one call through invoke_handler with a fresh reply from the host; true only when the name
// is a command.
bool dispatch(PoolHost& host, std::string name, nlohmann::json args) {
    return invoke_handler({std::move(name), std::move(args), "main", host.reply()}, host);
}

TEST(InvokeHandler, NamesMatchOnlyExactly) {
    // Case, spaces, a newline, near names and plugin names are all unknown.
    const char* not_commands[] = {"Get_config", "get_config ", "getconfig", "GET_CONFIG", " status", "stat",
                                  "play\n", "", "check_update", "set_install_dirs", "plugin:app|version"};
    for (const char* name : not_commands) {
        PoolHost host;
        EXPECT_FALSE(dispatch(host, name, nlohmann::json::object())) << name;
    }
    // check_updates and the account commands run their bodies: keep their requests on loopback
    // and their session file in a folder of the test's own.
    test::ScopedEnv env;
    test::TempDir root;
    // Every URL points at loopback on a closed port, so network calls made by the bodies fail
    // there.
    env.set("DM_MANIFEST_URL", "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/manifest.json")
        .set("DM_API_URL", "http://127.0.0.1:" + std::to_string(test::closed_port()))
        .set("DM_ROOT", root.path().string())
        .set("DM_GAME_HOST", "127.0.0.1");
    for (const char* name : {"get_config", "set_options", "set_install_dir", "check_updates", "install", "login",
                             "session", "logout", "play", "status"}) {
        PoolHost host;
        EXPECT_TRUE(dispatch(host, name, nlohmann::json::object())) << name;
        // Each known command answers exactly once, even given an empty object of arguments.
        EXPECT_EQ(host.wait_for(1).size(), 1u) << name;
    }
}

TEST(InvokeHandler, UnknownNameLeavesTheCallUnanswered) {
    PoolHost host;
    auto reply = host.reply();
    // Differs from get_config only in case.
    EXPECT_FALSE(invoke_handler({"get_Config", nlohmann::json::object(), "main", reply}, host));
    EXPECT_FALSE(reply->answered());
}

struct ArgCase {
    const char* command;
    nlohmann::json args;
    const char* error;  // nullptr: the arguments pass and the body runs
    // For a body that runs: the pattern its whole answer matches, and whether it is a success.
    const char* answer = nullptr;
    // Whether that answer is a success; the relative path row expects a failure.
    bool ok = true;
};

TEST(InvokeHandler, ArgumentsAreStrictAndTheFirstBadOneIsNamed) {
    test::ScopedEnv env;
    test::TempDir root;
    env.set("DM_API_URL", "http://127.0.0.1:" + std::to_string(test::closed_port()))
        .set("DM_ROOT", root.path().string())
        .set("DM_GAME_HOST", "127.0.0.1");
    // With id and password right and create false, login's first missing key is `remember`; a bare
    // string for play fails on `language`, the first key it reads.
    const ArgCase cases[] = {
        {"set_options", {{"dpiFix", "true"}}, "invalid args `dpiFix` for command `set_options`: expected a boolean"},
        {"set_options", nlohmann::json::object(),
         "invalid args `dpiFix` for command `set_options`: missing, expected a boolean"},
        {"set_options", {{"dpiFix", nullptr}}, "invalid args `dpiFix` for command `set_options`: expected a boolean"},
        {"set_options", {{"dpiFix", 1}}, "invalid args `dpiFix` for command `set_options`: expected a boolean"},
        {"set_options", nlohmann::json::array({true}),
         "invalid args `dpiFix` for command `set_options`: expected a boolean"},
        {"set_install_dir", {{"path", 5}}, "invalid args `path` for command `set_install_dir`: expected a string"},
        {"login", nlohmann::json::object(), "invalid args `id` for command `login`: missing, expected a string"},
        {"login", {{"id", "a"}, {"password", "b"}, {"create", false}},
         "invalid args `remember` for command `login`: missing, expected a boolean"},
        {"login", {{"id", "a"}, {"password", 7}, {"create", "no"}},
         "invalid args `password` for command `login`: expected a string"},
        {"install", {{"force", "yes"}}, "invalid args `force` for command `install`: expected a boolean"},
        {"play", nlohmann::json("tr"), "invalid args `language` for command `play`: expected a string"},
        // A relative path: the body runs and refuses it, touching no real folder or settings (or
        // finds a game client that another test on this machine started).
        {"set_install_dir", {{"path", "relative"}, {"force", true}}, nullptr, R"re("(bad_path|game_running)")re", false},
        {"status", nlohmann::json("not an object"), nullptr, R"re(\{"server_up":(true|false),"game_running":(true|false)\})re"},
        // No remembered session in the empty data folder.
        {"session", nullptr, nullptr, "null"},
    };
    for (const auto& c : cases) {
        PoolHost host;
        // Every command here is known, so dispatch must return true before any answer is awaited.
        ASSERT_TRUE(dispatch(host, c.command, c.args));
        auto answers = host.wait_for(1);
        ASSERT_EQ(answers.size(), 1u);
        const auto& a = answers[0].answer;
        if (c.error) {
            EXPECT_FALSE(a.ok) << c.command;
            // A failure's JSON is the error written as a JSON string, quotes included.
            EXPECT_EQ(a.json, nlohmann::json(c.error).dump()) << c.command;
        } else {
            EXPECT_EQ(a.ok, c.ok) << c.command << ": " << a.json;
            // regex_match needs the whole answer to match, so status must give just its two
            // boolean fields.
            EXPECT_TRUE(std::regex_match(a.json, std::regex(c.answer))) << c.command << ": " << a.json;
        }
    }
}

TEST(InvokeHandler, SettingsCommandsAnswerAtOnceOnTheCallingThread) {
    // Each gets a `dpiFix` that set_options refuses; however the body ends, the answer is already
    // there when invoke_handler returns.
    for (const char* name : {"get_config", "set_options", "set_install_dir"}) {
        PoolHost host;
        auto reply = host.reply();
        ASSERT_TRUE(invoke_handler({name, {{"dpiFix", "x"}}, "main", reply}, host));
        EXPECT_TRUE(reply->answered()) << name;
        // Answers record their thread, so this shows the answer came from the test's own thread.
        EXPECT_EQ(host.wait_for(1).at(0).thread, std::this_thread::get_id()) << name;
    }
}

TEST(InvokeHandler, TasksRunOnWorkersAndEachCallIsAnsweredOnce) {
    test::ScopedEnv env;
    env.set("DM_GAME_HOST", "127.0.0.1");  // the probe stays on loopback
    PoolHost host;
    std::vector<std::shared_ptr<Reply>> replies;
    // Two status calls and an install with a bad `force`: even that argument failure is answered
    // on a worker.
    for (const auto& [name, args] : {std::pair{"status", nlohmann::json::object()},
                                     std::pair{"status", nlohmann::json::object()},
                                     std::pair{"install", nlohmann::json{{"force", 3}}}}) {
        replies.push_back(host.reply());
        ASSERT_TRUE(invoke_handler({name, args, "main", replies.back()}, host));
    }
    auto answers = host.wait_for(3);
    ASSERT_EQ(answers.size(), 3u);
    for (const auto& r : answers) EXPECT_NE(r.thread, std::this_thread::get_id());
    // The reply passes on only the first answer; a second one offered by the dispatcher shows in
    // its count of offers.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // offers counts every send, delivered or not, so exactly 1 means no second send was made.
    for (const auto& reply : replies) EXPECT_EQ(reply->offers(), 1);
}

TEST(Reply, DeliversOnlyTheFirstAnswer) {
    int delivered = 0;
    // The callback runs only for the delivered answer; send returns false for every later one.
    Reply reply([&](Answer) { ++delivered; });
    EXPECT_TRUE(reply.send(Answer::success(nullptr)));
    EXPECT_FALSE(reply.send(Answer::failure("again")));
    EXPECT_EQ(delivered, 1);
}

TEST(Answer, SerialisesCompactlyAndSurvivesInvalidText) {
    EXPECT_EQ(Answer::success({{"a", 1}, {"b", true}}).json, R"({"a":1,"b":true})");
    EXPECT_EQ(Answer::success(nullptr).json, "null");
    // A success whose text is not valid UTF-8 becomes a failure whose text mentions invalid UTF-8.
    auto bad = Answer::success(std::string("\xff\xfe"));
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.json.find("invalid UTF-8"), std::string::npos);
    // A failure keeps its text, with the invalid byte replaced in the JSON, so an error is never
    // lost to bad text.
    EXPECT_EQ(Answer::failure("caf\xc3\xa9 \xff").json, "\"caf\xc3\xa9 \xef\xbf\xbd\"");
}

}  // namespace
}  // namespace dm
