// The event `progress`: the install's downloaded bytes so far, its total and the manifest path
// of the file in work, sent after every chunk written, from any download thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ipc/command_call.h"

namespace dm {

// Called with (entry path, downloaded, total) by the download tasks, possibly from several
// threads at once.
using ProgressFn = std::function<void(std::string_view path, std::uint64_t downloaded, std::uint64_t total)>;

// [downloaded, total, path]; written compactly, e.g. [10,25,"a/b"].
nlohmann::json progress_payload(std::uint64_t downloaded, std::uint64_t total, std::string_view path);

// Sends "progress" to every listener of the page; the outcome of sending is ignored.
void emit_progress(CommandHost& host, std::string_view path, std::uint64_t downloaded, std::uint64_t total);

}  // namespace dm
