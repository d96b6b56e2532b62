// What the download tests share: the development service publishing a folder, a game folder,
// and a host that records the events it is asked to send.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devservice/dev_service.h"
#include "download/download_entry.h"
#include "ipc/command_call.h"
#include "support/state_registry.h"
#include "testing/game_files.h"

namespace dm::testing {

struct Event {
    std::string name;
    std::string payload;  // as the shell writes it
};

class RecordingHost : public CommandHost {
public:
    StateRegistry& states() override { return m_states; }
    void spawn(std::function<void()> task) override { task(); }
    void emit(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back({std::string(event), payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    }
    std::vector<Event> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    StateRegistry m_states;
    std::mutex m_mutex;
    std::vector<Event> m_events;
};

class ContentTest : public ::testing::Test {
protected:
    TempDir served;
    TempDir install_dir;
    dev::DevService service{{served.path()}};
    dev::ContentSite& content = service.content();
    std::filesystem::path game = install_dir / "game";

    // Puts a file on the service; its manifest entry follows.
    Entry publish(const std::string& path, const std::string& bytes) {
        put_file(served / path, bytes);
        return {path, bytes.size(), digest_of(bytes)};
    }
    std::string game_file(const std::string& path) { return read_file_text(game / path); }
    bool exists(const std::string& path) { return std::filesystem::exists(game / path); }
};

}  // namespace dm::testing
