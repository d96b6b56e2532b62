// The development service's state file: what a restarted service knows of the last one.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "devservice/dev_service.h"
#include "testing/temp_dir.h"

namespace dm {
namespace {

// Posts JSON to /api/<path> on the service's loopback port and parses the reply. When there is no
// reply it throws, so the test fails instead of reading an empty result.
nlohmann::json post(dev::DevService& service, const std::string& path, const nlohmann::json& body) {
    httplib::Client client("127.0.0.1", service.port());
    auto reply = client.Post("/api/" + path, body.dump(), "application/json");
    if (!reply) throw std::runtime_error("no reply to " + path);
    return nlohmann::json::parse(reply->body);
}

std::string read_all(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DevServiceState, ARestartedServiceKnowsTheAccountsTokensAndBansOfTheLastOne) {
    test::TempDir dir;
    const auto state = dir / "state.json";
    std::string token, revoked;
    {
        dev::DevService service({.content_folder = dir.path()});
        service.api().keep_state_in(state);
        ASSERT_TRUE(post(service, "register", {{"id", "yeni01"}, {"password", "parola12"}, {"remember", true}})["ok"]);
        token = post(service, "login", {{"id", "demo"}, {"password", "dunmarrow"}, {"remember", true}})["remember"];
        revoked = post(service, "login", {{"id", "kara"}, {"password", "kuzgun123"}, {"remember", true}})["remember"];
        service.api().revoke_tokens("kara");
        service.api().ban("yeni01");
    }
    const std::string kept = read_all(state);
    // None of the passwords or tokens may appear in the state file as they were sent.
    for (const std::string& secret : std::vector<std::string>{"parola12", "dunmarrow", "kuzgun123", token, revoked})
        EXPECT_EQ(kept.find(secret), std::string::npos) << secret << " is in the state file";

    dev::DevService service({.content_folder = dir.path()});
    service.api().keep_state_in(state);
    // The restarted service must keep each kind of fact: a live token resumes, a revoked one is
    // "session_expired", the ban holds, and a wrong password is still "bad_credentials".
    EXPECT_EQ(post(service, "resume", {{"id", "demo"}, {"remember", token}})["ok"], true);
    EXPECT_EQ(post(service, "resume", {{"id", "kara"}, {"remember", revoked}})["error"], "session_expired");
    EXPECT_EQ(post(service, "login", {{"id", "yeni01"}, {"password", "parola12"}, {"remember", false}})["error"],
              "banned");
    EXPECT_EQ(post(service, "login", {{"id", "demo"}, {"password", "wrong-one"}, {"remember", false}})["error"],
              "bad_credentials");

    // Signing out forgets the token in the file too.
    post(service, "logout", {{"remember", token}});
    dev::DevService again({.content_folder = dir.path()});
    again.api().keep_state_in(state);
    EXPECT_EQ(post(again, "resume", {{"id", "demo"}, {"remember", token}})["error"], "session_expired");
}

TEST(DevServiceState, AStateFileThatIsNotOneIsToldAndLeftAsItIs) {
    test::TempDir dir;
    // These are text that is not JSON, an array, an object missing fields, and an account whose
    // value is a number.
    for (const char* text : {"not json", "[]", R"({"accounts":{}})", R"({"accounts":{"demo":1},"banned":[],"tokens":{},"revoked":[]})"}) {
        std::ofstream(dir / "state.json") << text;
        dev::DevService service({.content_folder = dir.path()});
        try {
            service.api().keep_state_in(dir / "state.json");
            // Reaching this line means keep_state_in accepted the file without throwing.
            ADD_FAILURE() << "accepted " << text;
        } catch (const std::runtime_error& e) {
            // Every rejection must carry the hint to delete the file.
            EXPECT_NE(std::string(e.what()).find("delete it to start afresh"), std::string::npos) << e.what();
        }
        // The rejected file is left byte for byte as it was written.
        EXPECT_EQ(read_all(dir / "state.json"), text);
    }
}

}  // namespace
}  // namespace dm
