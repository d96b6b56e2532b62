// A stand-in for Windows' registry tool `reg`, for machines without a registry. It keeps the
// values it is given in a JSON file, so that the launcher's high-DPI option works end to end and
// its effect can be looked at:
//
//   reg add KEY /v NAME [/t TYPE] [/d DATA] [/f]
//   reg delete KEY /v NAME [/f]
//   reg query KEY /v NAME
//
// The file is $DM_REG_FILE, else registry.json in $XDG_STATE_HOME/dunmarrow (by default
// ~/.local/state/dunmarrow). Keys and value names compare ignoring case, as in the registry.
// Without /f, a change to an existing value asks on standard input, as the real tool does. Exit
// codes and messages follow the real tool: 0 on success, 1 with "ERROR: ..." otherwise.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/environment.h"
#include "support/strict_json.h"
#include "support/utf8.h"

namespace dm {
namespace {

struct Entry {
    std::string key, name, type, data;
};

strict::Record entry_record(Entry& e) {
    return strict::Record()
        .field("key", strict::text(e.key))
        .field("name", strict::text(e.name))
        .field("type", strict::text(e.type))
        .field("data", strict::text(e.data));
}

std::filesystem::path store_path() {
    if (auto file = get_env("DM_REG_FILE"); file && !file->empty()) return *file;
    std::filesystem::path state;
    if (auto xdg = get_env("XDG_STATE_HOME"); xdg && !xdg->empty()) {
        state = *xdg;
    } else {
        state = join_path(join_path(get_env("HOME").value_or("."), ".local"), "state");
    }
    return join_path(join_path(state, "dunmarrow"), "registry.json");
}

Result<std::vector<Entry>> load(const std::filesystem::path& file) {
    std::vector<Entry> entries;
    if (!std::filesystem::exists(file)) return entries;
    auto text = read_file(file, 64 * 1024 * 1024);
    if (!text) return fail(text.error());
    auto root = strict::list(entries, entry_record);
    if (auto read = strict::read(*text, *root); !read) return fail("the store is unreadable: " + read.error());
    return entries;
}

Status<> save(const std::filesystem::path& file, const std::vector<Entry>& entries) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Entry& e : entries) {
        list.push_back({{"key", e.key}, {"name", e.name}, {"type", e.type}, {"data", e.data}});
    }
    if (auto made = create_folders(file.parent_path()); !made) return made;
    return replace_file(file, list.dump(2) + "\n");
}

bool same(const std::string& a, const std::string& b) { return to_lower(a) == to_lower(b); }

struct Request {
    std::string verb, key;
    std::optional<std::string> name, type, data;
    bool force = false;
};

std::optional<Request> parse(int argc, char** argv) {
    if (argc < 3) return std::nullopt;
    Request r{to_lower(argv[1]), argv[2]};
    for (int i = 3; i < argc; ++i) {
        std::string option = to_lower(argv[i]);
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (option == "/f") {
            r.force = true;
        } else if (option == "/v" && !r.name) {
            if (!(r.name = value())) return std::nullopt;
        } else if (option == "/t" && !r.type) {
            if (!(r.type = value())) return std::nullopt;
        } else if (option == "/d" && !r.data) {
            if (!(r.data = value())) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    bool known = r.verb == "add" || ((r.verb == "delete" || r.verb == "query") && !r.type && !r.data);
    if (!known || !r.name) return std::nullopt;
    return r;
}

bool confirmed(const std::string& question) {
    std::cout << question << " (Yes/No)? " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

int error(const std::string& text) {
    std::cerr << "ERROR: " << text << "\n";
    return 1;
}

int run(int argc, char** argv) {
    auto request = parse(argc, argv);
    if (!request) return error("Invalid syntax.\nType \"REG /?\" for usage.");
    auto file = store_path();
    auto entries = load(file);
    if (!entries) return error(entries.error());

    auto found = std::find_if(entries->begin(), entries->end(), [&](const Entry& e) {
        return same(e.key, request->key) && same(e.name, *request->name);
    });
    if (request->verb == "query") {
        if (found == entries->end()) return error("The system was unable to find the specified registry key or value.");
        std::cout << "\n" << found->key << "\n    " << found->name << "    " << found->type << "    " << found->data
                  << "\n\n";
        return 0;
    }
    if (request->verb == "delete") {
        if (found == entries->end()) return error("The system was unable to find the specified registry key or value.");
        if (!request->force && !confirmed("Delete the registry value " + found->name)) {
            std::cout << "The operation was canceled by the user.\n";
            return 0;
        }
        entries->erase(found);
    } else {
        Entry value{request->key, *request->name, request->type.value_or("REG_SZ"), request->data.value_or("")};
        if (found == entries->end()) {
            entries->push_back(std::move(value));
        } else {
            if (!request->force && !confirmed("Value " + found->name + " exists, overwrite")) {
                std::cout << "The operation was canceled by the user.\n";
                return 0;
            }
            *found = std::move(value);
        }
    }
    if (auto saved = save(file, *entries); !saved) return error(saved.error());
    std::cout << "The operation completed successfully.\n";
    return 0;
}

}  // namespace
}  // namespace dm

int main(int argc, char** argv) { return dm::run(argc, argv); }
