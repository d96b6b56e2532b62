// The development game service on loopback: one HTTP (or HTTPS) server on a port of its own,
// serving the game content (ContentSite) from a folder and the web interface (ApiSite) under
// /api/. Started in process by tests and by the
// dm_devservice program; stopped and joined by its destructor.
//
//   dm::dev::DevService service({.content_folder = dir});
//   std::string manifest = service.origin() + "/manifest.json";
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devservice/api_site.h"
#include "devservice/content_site.h"
#include "devservice/update_feed.h"

namespace httplib {
class Server;
}

namespace dm::dev {

struct ServiceOptions {
    std::filesystem::path content_folder;
    // Serve HTTPS with a fresh self-signed certificate that no trust store holds.
    bool self_signed_tls = false;
    int port = 0;  // 0: any free port
    std::string host = "127.0.0.1";  // a loopback address to listen on
};

class DevService {
public:
    explicit DevService(ServiceOptions options);
    ~DevService();
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    int port() const { return m_port; }
    // "http://HOST:PORT" (or https).
    std::string origin() const;
    std::string manifest_url() const { return origin() + "/manifest.json"; }
    ContentSite& content() { return *m_content; }
    ApiSite& api() { return *m_api; }
    // The launcher's update feed at /launcher/latest.json.
    UpdateFeed& update_feed() { return *m_update_feed; }
    std::string update_feed_url() const { return origin() + "/launcher/latest.json"; }
    // The self-signed certificate in PEM form; empty for plain HTTP.
    const std::string& certificate_pem() const { return m_certificate_pem; }

    // From now on a GET or POST of "/moved" + `path` is answered `status` with the header
    // Location: `location` (a POST's body is read first). Returns that address.
    std::string redirect(const std::string& path, int status, std::string location);
    // "METHOD /path" of every request that arrived, in order, each recorded before it is answered.
    std::vector<std::string> received() const;

private:
    ServiceOptions m_options;
    std::unique_ptr<httplib::Server> m_server;
    std::unique_ptr<ContentSite> m_content;
    std::unique_ptr<ApiSite> m_api;
    std::unique_ptr<UpdateFeed> m_update_feed;
    std::thread m_thread;
    std::string m_certificate_pem;
    int m_port = -1;
    mutable std::mutex m_mutex;  // guards the two below
    std::map<std::string, std::pair<int, std::string>> m_redirects;  // by path under /moved
    std::vector<std::string> m_received;
};

}  // namespace dm::dev
