// Requests that carry a password, a remember token or a one-time code, redirected by the service:
// followed only within the service's own origin, and never down from https to http.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "auth/remember.h"
#include "auth/service_api.h"
#include "auth/session_file.h"
#include "fixture.h"
#include "lib/commands.h"
#include "testing/trusted_roots.h"

namespace dm {
namespace {

using dev::DevService;

// The service over https, and the places a redirect of its may point at: the same host on
// another port, another host on the same port, and plain http. All trust one test root each.
class SecretRedirects : public ::testing::Test {
protected:
    void SetUp() override {
        env.env().set("DM_API_URL", service.origin() + "/moved");
        ASSERT_TRUE(save_session(env.root(), remembered));
    }

    // One kind of request, sent as its command sends it; answers "network" for the `Network`
    // failure and "answered" for any reply.
    struct Kind {
        const char* path;
        std::function<std::string(SecretRedirects&)> send;
        const char* carries;  // what the body holds that only the service may see
    };
    static std::string outcome(bool answered, const std::string& code) {
        return answered || code != "network" ? "answered" : "network";
    }
    static std::vector<Kind> kinds() {
        return {
            {"login",
             [](SecretRedirects& t) {
                 auto r = login(t.state, "demo", "dunmarrow", false, true);
                 return outcome(bool(r), r ? "" : r.error());
             },
             R"("password":"dunmarrow")"},
            {"register",
             [](SecretRedirects& t) {
                 auto r = login(t.state, "newcomer", "sekiz harf", true, true);
                 return outcome(bool(r), r ? "" : r.error());
             },
             R"("password":"sekiz harf")"},
            {"resume",
             [](SecretRedirects& t) {
                 auto grant = resume_session(api_base_url(), *load_session(t.env.root()));
                 return outcome(bool(grant), grant ? "" : grant.error().command_code());
             },
             R"("remember":")"},
            {"logout",
             [](SecretRedirects& t) {
                 // What `logout` sends; then `logout` itself, which answers null whatever comes.
                 const Saved saved = *load_session(t.env.root());
                 auto reply = api_post(api_base_url(), "logout", {{"id", saved.id}, {"remember", saved.remember}});
                 EXPECT_EQ(*logout(t.state), nlohmann::ordered_json(nullptr));
                 EXPECT_FALSE(load_session(t.env.root())) << "signed out all the same";
                 EXPECT_TRUE(save_session(t.env.root(), saved));
                 return outcome(bool(reply), reply ? "" : reply.error().command_code());
             },
             R"("remember":")"},
            {"language",
             [](SecretRedirects&) {
                 auto reply = api_post(api_base_url(), "language", {{"lang", "tr"}});
                 return outcome(bool(reply), reply ? "" : reply.error().command_code());
             },
             R"("lang":"tr")"},
        };
    }

    test::AuthEnv env;
    test::TempDir content;
    DevService service{{.content_folder = content.path(), .self_signed_tls = true}};
    DevService other_port{{.content_folder = content.path(), .self_signed_tls = true}};
    DevService other_host{{.content_folder = content.path(), .self_signed_tls = true, .port = service.port(),
                           .host = "127.0.0.2"}};
    DevService plain{{.content_folder = content.path()}};
    test::TrustedRoots roots{service.certificate_pem() + other_port.certificate_pem() +
                                other_host.certificate_pem()};
    const Saved remembered{"demo", "token-of-demo"};
    AuthState state;
};

TEST_F(SecretRedirects, ARedirectToAnotherOriginIsNetworkAndNothingGoesThere) {
    for (const auto& kind : kinds()) {
        for (int status : {307, 308}) {
            for (DevService* target : {&other_port, &other_host, &plain}) {
                const std::string what =
                    std::string(kind.path) + " " + std::to_string(status) + " to " + target->origin();
                const std::string from = "/api/" + std::string(kind.path);
                service.redirect(from, status, target->origin() + from);
                const auto asked = service.received().size();

                EXPECT_EQ(kind.send(*this), "network") << what;
                EXPECT_GT(service.received().size(), asked) << what << ": the service was not asked";
                EXPECT_TRUE(target->received().empty()) << what << ": " << target->received().front();
                EXPECT_TRUE(target->api().requests().empty()) << what;
                EXPECT_FALSE(state.session) << what << ": signed in from another origin";
            }
        }
    }
}

TEST_F(SecretRedirects, ARedirectWithinTheOriginStillReachesTheService) {
    // A real remembered session, so that resume and logout are answered too.
    env.env().set("DM_API_URL", service.origin());
    ASSERT_TRUE(login(state, "demo", "dunmarrow", false, true));
    env.env().set("DM_API_URL", service.origin() + "/moved");
    for (const auto& kind : kinds()) {
        for (int status : {307, 308}) {
            const std::string from = "/api/" + std::string(kind.path);
            // A relative Location for 307, an absolute one for 308.
            service.redirect(from, status, status == 307 ? from : service.origin() + from);
            service.api().clear_requests();
            const std::string what = std::string(kind.path) + " " + std::to_string(status);

            EXPECT_EQ(kind.send(*this), "answered") << what;
            const auto arrived = service.api().requests(kind.path);
            ASSERT_FALSE(arrived.empty()) << what;
            EXPECT_NE(arrived[0].body.find(kind.carries), std::string::npos) << what << ": " << arrived[0].body;
            if (std::string(kind.path) == "logout") {
                // logout forgot the real session: sign in again for the next rows.
                env.env().set("DM_API_URL", service.origin());
                ASSERT_TRUE(login(state, "demo", "dunmarrow", false, true));
                env.env().set("DM_API_URL", service.origin() + "/moved");
            }
        }
    }
    EXPECT_TRUE(state.session);
}

}  // namespace
}  // namespace dm
