// The launcher's own files in its data folder (config.json, session.json), used only while this
// user alone controls them: a data folder or file that another user owns or can write is neither
// read (it reads as missing) nor written (the write fails with a text naming it), so nothing that
// another user planted there is run or sent. Reads never wait: only a regular file is read.
//
//   auto text = read_data_file(data_root(), "config.json", max_config_size);   // else the defaults
//   if (auto made = prepare_data_folder(folder); !made) return made;
//   return replace_data_file(folder, "config.json", text);
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.h"

namespace dm {

// Nothing when the data folder is missing or this user's own; else the refusal's text.
Status<> check_data_folder(const std::filesystem::path& folder);

// The whole file `name` in `folder`, at most `limit` bytes, when the folder and the file are this
// user's own and the file is a regular one; otherwise the failure's text.
Result<std::string> read_data_file(const std::filesystem::path& folder, std::string_view name, std::size_t limit);

// Creates `folder` (open to this user alone when made here) and the folders above it, then
// checks that it is this user's own.
Status<> prepare_data_folder(const std::filesystem::path& folder);

// Replaces the file `name` in `folder` at once with `text`, readable by this user alone; fails
// when the folder, or a file already there, is not this user's own.
Status<> replace_data_file(const std::filesystem::path& folder, std::string_view name, std::string_view text);

// Removes the file `name` in `folder`, unless the folder is not this user's own.
Status<> remove_data_file(const std::filesystem::path& folder, std::string_view name);

}  // namespace dm
