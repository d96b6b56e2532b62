// The four facilities that start-up registers: opener, updater, process and dialog.
#include <gtk/gtk.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cstdint>
#include <optional>
#include <string>

#include "ipc/call_args.h"
#include "ipc/guard.h"
#include "settings/config.h"
#include "settings/data_root.h"
#include "shell/shell.h"
#include "updater/restart.h"
#include "updater/updater.h"
#include "updater/updater_settings.h"

namespace dm {
namespace {

void answer_error(const std::shared_ptr<Reply>& reply, std::string text) { reply->send(Answer::failure(text)); }

void open_url(const nlohmann::json& args, const std::shared_ptr<Reply>& reply) {
    CallArgs a("plugin:opener|open_url", args);
    auto read = a.text("url");
    if (!a) return answer_error(reply, a.error());
    std::string url = std::move(*read);
    if (!opener_url_allowed(url)) return answer_error(reply, "Not allowed to open url " + url);
    // The address is one argument of the system's default handler; no shell sees it.
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), url.data(), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
        std::string text = error->message;
        g_error_free(error);
        return answer_error(reply, text);
    }
    reply->send(Answer::success(nullptr));
}

// Starts the launcher's file again with the same arguments; answers only when that fails.
void restart(const std::shared_ptr<Reply>& reply) {
    auto failed = restart_launcher(launcher_file(), own_arguments());
    answer_error(reply, failed.error());
}

// The page's channel for one download: each event becomes a channel message, sent in order from
// the window thread.
class ChannelEvents final : public DownloadEvents {
public:
    ChannelEvents(Shell& shell, std::uint32_t channel) : m_shell(shell), m_channel(channel) {}
    void started(std::optional<std::uint64_t> length) override {
        send({{"event", "Started"}, {"data", {{"contentLength", length ? nlohmann::json(*length) : nullptr}}}});
    }
    void chunk(std::size_t bytes) override { send({{"event", "Progress"}, {"data", {{"chunkLength", bytes}}}}); }
    void finished() override { send({{"event", "Finished"}}); }

private:
    void send(nlohmann::json message) {
        run_on_main([shell = &m_shell, channel = m_channel, message = std::move(message)] {
            shell->channel_send(channel, message);
        });
    }
    Shell& m_shell;
    std::uint32_t m_channel;
};

// "__DM_CHANNEL__:ID", the form in which the page passes a channel.
std::optional<std::uint32_t> channel_id(const nlohmann::json& value) {
    constexpr std::string_view prefix = "__DM_CHANNEL__:";
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    if (!text.starts_with(prefix) || text.size() == prefix.size() || text.size() > prefix.size() + 10)
        return std::nullopt;
    std::uint64_t id = 0;
    for (char c : std::string_view(text).substr(prefix.size())) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (id > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(id);
}

void updater_command(Updater& updater, Shell& shell, std::string_view command, const nlohmann::json& args,
                     std::shared_ptr<Reply> reply) {
    const std::string full = "plugin:updater|" + std::string(command);
    if (command != "check" && command != "download" && command != "install" && command != "download_and_install")
        return answer_error(reply, not_supported_text(full));
    auto settings = updater_settings(shell.context().config, launcher_file());
    if (!settings) return answer_error(reply, settings.error());
    if (command == "check") {
        shell.spawn([&updater, settings = std::move(*settings), reply] {
            auto found = updater.check(settings);
            if (!found) return answer_error(reply, found.error());
            reply->send(Answer::success(*found ? nlohmann::ordered_json(to_json(**found)) : nullptr));
        });
        return;
    }
    CallArgs a(full, args);
    const auto rid = a.id("rid", "an update resource id");
    std::optional<std::uint32_t> channel;
    if (command != "install") channel = a.value("onEvent", "a channel", channel_id);
    if (!a) return answer_error(reply, a.error());
    shell.spawn([&updater, &shell, command = std::string(command), rid = *rid, channel, settings = std::move(*settings),
                 reply] {
        Status<> done = Ok{};
        if (command == "install") {
            done = updater.install(settings, rid);
        } else {
            ChannelEvents events(shell, *channel);
            done = command == "download" ? updater.download(settings, rid, events)
                                         : updater.download_and_install(settings, rid, events);
        }
        if (!done) return answer_error(reply, done.error());
        reply->send(Answer::success(nullptr));
    });
}

// The folder a picker opens at: the page's choice, else the current install folder where it
// exists, else the home folder; never the chooser's own "Recent" view.
std::string starting_folder(const CallArgs& options) {
    std::error_code ec;
    if (auto asked = options.maybe_text("defaultPath"); asked && std::filesystem::is_directory(*asked, ec))
        return *asked;
    std::filesystem::path install = load_config(data_root()).install_dir;
    if (!install.empty() && std::filesystem::is_directory(install, ec)) return install.string();
    return g_get_home_dir();
}

constexpr const char* default_folder_title = "Dunmarrow: choose a folder";
constexpr const char* default_file_title = "Dunmarrow: choose a file";

void open_dialog(Shell& shell, const nlohmann::json& args, std::shared_ptr<Reply> reply) {
    constexpr std::string_view name = "plugin:dialog|open";
    CallArgs a(name, args);
    const auto given = a.object_or_empty("options");
    if (!a) return answer_error(reply, a.error());
    // Every option may be left out; one of another kind counts as left out.
    const CallArgs options(name, *given);
    const bool directory = options.flag("directory"), multiple = options.flag("multiple");
    std::string title = options.maybe_text("title").value_or("");
    if (title.empty()) title = directory ? default_folder_title : default_file_title;
    if (!shell.window()) return answer_error(reply, "the window is closed");
    auto chooser = adopt(gtk_file_chooser_native_new(
        title.c_str(), shell.window(), directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.get()), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser.get()), multiple);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser.get()), starting_folder(options).c_str());

    // The connection owns the pending call and, through it, the chooser: both go when it does.
    struct Pending {
        std::shared_ptr<Reply> reply;
        bool multiple;
        GObjectPtr<GtkFileChooserNative> chooser;
    };
    GtkFileChooserNative* raw = chooser.get();
    auto* pending = new Pending{std::move(reply), multiple, std::move(chooser)};
    g_signal_connect_data(
        raw, "response",
        G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            answer_guarded(*p->reply, [&] {
                nlohmann::json result = nullptr;
                if (response == GTK_RESPONSE_ACCEPT) {
                    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                    nlohmann::json all = nlohmann::json::array();
                    for (GSList* n = names; n; n = n->next) all.push_back(static_cast<const char*>(n->data));
                    g_slist_free_full(names, g_free);
                    if (p->multiple)
                        result = std::move(all);
                    else if (!all.empty())
                        result = all.front();
                }
                p->reply->send(Answer::success(result));
            });
            // Let go of the chooser once GTK is done with this emission.
            g_signal_handlers_disconnect_by_data(dialog, data);
        }),
        pending,
        [](gpointer data, GClosure*) {
            auto* p = static_cast<Pending*>(data);
            // Dropped unanswered (the chooser went with the window): the call still gets its answer.
            if (!p->reply->answered()) p->reply->send(Answer::failure("the dialog was closed with the window"));
            auto chooser = std::move(p->chooser);
            delete p;
            // The chooser's last reference must not go inside its own signal emission.
            if (chooser) g_idle_add([](gpointer c) { g_object_unref(c); return G_SOURCE_REMOVE; }, chooser.release());
        },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(raw));
}

}  // namespace

Facility opener_facility() {
    return {"opener", {"20-opener.js"}, [](Shell&, std::string_view command, const nlohmann::json& args, auto reply) {
                if (command == "open_url") return open_url(args, reply);
                answer_error(reply, not_supported_text("plugin:opener|" + std::string(command)));
            }};
}

Facility updater_facility() {
    launcher_file();  // taken now, before an update replaces the file
    // Lives as long as the process: tasks still running at exit keep using it.
    static Updater* const updater = new Updater;
    return {"updater", {}, [](Shell& shell, std::string_view command, const nlohmann::json& args, auto reply) {
                updater_command(*updater, shell, command, args, std::move(reply));
            }};
}

Facility process_facility() {
    launcher_file();
    return {"process", {}, [](Shell&, std::string_view command, const nlohmann::json&, auto reply) {
                if (command == "restart") return restart(reply);
                answer_error(reply, not_supported_text("plugin:process|" + std::string(command)));
            }};
}

Facility dialog_facility() {
    return {"dialog", {"30-dialog.js"}, [](Shell& shell, std::string_view command, const nlohmann::json& args, auto reply) {
                if (command == "open") return open_dialog(shell, args, std::move(reply));
                answer_error(reply, not_supported_text("plugin:dialog|" + std::string(command)));
            }};
}

}  // namespace dm
