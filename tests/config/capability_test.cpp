/*
 * Checks the command allow-list: the table's size, order and spread over facilities, which
 * commands are allowed for which window and origin, which URLs the opener accepts, and the refusal
 * text. Names are compared as exact strings of the form plugin:facility|command, so a change of
 * case, a trailing space or a missing prefix each makes a name fail.
 */
#include "config/capability.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace dm {
namespace {

TEST(Capability, HoldsExactlyTheAllowedTableSortedAndUnique) {
    auto all = allowed_commands();
    // 103 is the sum of the per-facility counts below, so adding or removing a command changes
    // both numbers.
    EXPECT_EQ(all.size(), 103u);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    // A set built from the table is as large as the table only if no name repeats.
    EXPECT_EQ(std::set<std::string_view>(all.begin(), all.end()).size(), all.size());
    std::map<std::string, int> per_facility;
    for (auto name : all) {
        ASSERT_EQ(name.substr(0, 7), "plugin:");
        // The facility is the text between the 7-character "plugin:" prefix and '|'; for
        // "plugin:menu|x", find gives 11, so substr(7, 4) yields "menu".
        per_facility[std::string(name.substr(7, name.find('|') - 7))]++;
    }
    const std::map<std::string, int> expected{{"app", 8},     {"dialog", 1},    {"event", 4},   {"image", 5},
                                              {"menu", 22},   {"opener", 2},    {"path", 8},    {"process", 1},
                                              {"resources", 1}, {"tray", 12},   {"updater", 4}, {"webview", 4},
                                              {"window", 31}};
    EXPECT_EQ(per_facility, expected);
}

TEST(Capability, AllowsWhatThePageCalls) {
    for (auto name : {"plugin:app|version", "plugin:dialog|open", "plugin:event|listen", "plugin:event|unlisten",
                      "plugin:opener|open_url", "plugin:updater|check", "plugin:updater|download_and_install",
                      "plugin:process|restart", "plugin:window|minimize", "plugin:window|close",
                      "plugin:window|start_dragging", "plugin:window|internal_toggle_maximize"})
        EXPECT_TRUE(command_allowed(name, "main", PageOrigin::embedded)) << name;
}

TEST(Capability, RefusesChangingWindowCommandsAndClosedDialogs) {
    // The last three names differ from an allowed one only by case, a trailing space or the
    // missing "plugin:" prefix.
    for (auto name : {"plugin:window|maximize", "plugin:window|unmaximize", "plugin:window|set_size",
                      "plugin:window|set_position", "plugin:window|set_title", "plugin:window|set_fullscreen",
                      "plugin:window|hide", "plugin:window|show", "plugin:window|set_resizable",
                      "plugin:window|set_always_on_top", "plugin:window|destroy", "plugin:window|toggle_maximize",
                      "plugin:process|exit", "plugin:dialog|message", "plugin:dialog|ask", "plugin:dialog|save",
                      "plugin:dialog|confirm", "plugin:shell|execute", "plugin:fs|read_file", "plugin:window|Close",
                      "plugin:window|close ", "window|close"})
        EXPECT_FALSE(command_allowed(name, "main", PageOrigin::embedded)) << name;
}

TEST(Capability, GrantsOnlyTheMainWindowOnTheEmbeddedPage) {
    // The window label and the origin must both match exactly. Another window, a label that
    // differs in case, or an outside page is each refused, even for a command the main page may
    // call.
    EXPECT_FALSE(command_allowed("plugin:app|version", "second", PageOrigin::embedded));
    EXPECT_FALSE(command_allowed("plugin:app|version", "Main", PageOrigin::embedded));
    EXPECT_FALSE(command_allowed("plugin:app|version", "main", PageOrigin::outside));
}

TEST(Capability, OpenerScope) {
    for (auto url : {"https://dunmarrow.orvane.tr/topluluk", "http://example.test", "mailto:a@b.test", "tel:+90"})
        EXPECT_TRUE(opener_url_allowed(url)) << url;
    for (auto url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "HTTPS://x", "", "https:", "data:x",
                     " https://x", "smb://host/share"})
        EXPECT_FALSE(opener_url_allowed(url)) << url;
}

TEST(Capability, RefusalText) {
    EXPECT_EQ(refusal_text("plugin:window|maximize"), "Command plugin:window|maximize not allowed by ACL");
}

}  // namespace
}  // namespace dm
