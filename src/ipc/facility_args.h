// The arguments of the shell's facilities as the page sends them, read through `CallArgs` and
// running nothing, so that the shell's handlers and the checks of the readers share them. A
// reading that fails leaves its `CallArgs` failed with the answer's text.
//
//   CallArgs a(full, args);
//   auto read = read_updater_args(a, command);
//   if (!a) return answer_error(reply, a.error());
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ipc/call_args.h"

namespace dm {

// "__DM_CHANNEL__:ID", the form in which the page passes a channel: ID up to 10 digits that fit
// 32 bits.
std::optional<std::uint32_t> channel_id(const nlohmann::json& value);

// The updater's "download", "download_and_install" and "install": an update resource id, and but
// for "install" the channel its progress goes to.
struct UpdaterArgs {
    std::uint32_t rid = 0;
    std::optional<std::uint32_t> channel;
};
std::optional<UpdaterArgs> read_updater_args(CallArgs& a, std::string_view command);

// The dialog's "open": every option may be left out, and one of another kind counts as left out;
// only "options" of another kind than an object fails.
struct DialogOptions {
    bool directory = false;
    bool multiple = false;
    std::string title;
    std::optional<std::string> default_path;
};
std::optional<DialogOptions> read_dialog_options(CallArgs& a);

// The event facility's commands: all take an object of arguments; "listen", "unlisten" and
// "emit" an event name, "listen" a handler's callback id, "unlisten" a listener id, and "emit" an
// optional payload. Read for any command name, to answer the first failure before "not
// supported".
struct EventArgs {
    std::optional<std::string> event;
    std::optional<std::uint32_t> handler;   // "listen"
    std::optional<std::uint32_t> listener;  // "unlisten"
    const nlohmann::json* payload = nullptr;  // "emit", within the arguments; null when absent
};
EventArgs read_event_args(CallArgs& a, std::string_view command);

// The page's fetch of one channel message: the channel's id and the message's index.
struct ChannelFetchArgs {
    std::uint32_t channel = 0;
    std::uint64_t index = 0;
};
std::optional<ChannelFetchArgs> read_channel_fetch_args(CallArgs& a);

}  // namespace dm
