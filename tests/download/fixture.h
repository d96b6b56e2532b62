// What the download tests share: the development service publishing a folder, a game folder,
// and the fake host (testing/fake_host.h), which keeps the events it is asked to send.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devservice/dev_service.h"
#include "download/download_entry.h"
#include "platform/paths.h"
#include "testing/fake_host.h"
#include "testing/game_files.h"

namespace dm::test {

class ContentTest : public ::testing::Test {
protected:
    TempDir served;
    TempDir install_dir;
    dev::DevService service{{served.path()}};
    dev::ContentSite& content = service.content();
    std::filesystem::path game = install_dir / "game";

    // Names are UTF-8 text, made paths through path_from_utf8: mingw's library reads a
    // std::string path through the ANSI code page.

    // Puts a file on the service; its manifest entry follows.
    Entry publish(const std::string& path, const std::string& bytes) {
        put_file(served.path() / path_from_utf8(path), bytes);
        return {path, bytes.size(), digest_of(bytes)};
    }
    std::string game_file(const std::string& path) { return read_file_text(game / path_from_utf8(path)); }
    bool exists(const std::string& path) { return std::filesystem::exists(game / path_from_utf8(path)); }
};

}  // namespace dm::test
