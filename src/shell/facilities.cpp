// The four facilities that start-up registers: opener, updater, process and dialog.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>

#include "ipc/call_args.h"
#include "ipc/facility_args.h"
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
    const auto read = read_updater_args(a, command);
    if (!a) return answer_error(reply, a.error());
    shell.spawn([&updater, &shell, command = std::string(command), rid = read->rid, channel = read->channel,
                 settings = std::move(*settings), reply] {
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
std::string starting_folder(const std::optional<std::string>& asked) {
    std::error_code ec;
    if (asked && std::filesystem::is_directory(*asked, ec)) return *asked;
    std::filesystem::path install = load_config(data_root()).install_dir;
    if (!install.empty() && std::filesystem::is_directory(install, ec)) return install.string();
    return g_get_home_dir();
}

// What the page's document says of itself (its root's `lang` and `data-theme`), which the
// picker follows: the page passes no language or theme of its own.
struct PageLook {
    bool turkish = false;
    bool english = false;
    bool dark = false;
};

PageLook page_look(std::string_view json_text) {
    PageLook look;
    auto marks = nlohmann::json::parse(json_text, nullptr, false);
    if (!marks.is_array() || marks.size() != 2 || !marks[0].is_string() || !marks[1].is_string()) return look;
    const std::string lang = marks[0].get<std::string>().substr(0, 2);
    look.turkish = lang == "tr";
    look.english = lang == "en";
    look.dark = marks[1].get<std::string>() == "dark";
    return look;
}

// Asks the page for its look and hands it to `then` on the window thread; an unreadable answer
// (the page gone, or not marked) is the default look.
void with_page_look(WebKitWebView* view, std::function<void(PageLook)> then) {
    constexpr const char* script =
        "JSON.stringify([document.documentElement.getAttribute('lang') || '',"
        " document.documentElement.getAttribute('data-theme') || ''])";
    auto* pending = new std::function<void(PageLook)>(std::move(then));
    webkit_web_view_evaluate_javascript(
        view, script, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(PageLook)>> then(static_cast<std::function<void(PageLook)>*>(data));
            PageLook look;
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
                if (jsc_value_is_string(value)) {
                    char* text = jsc_value_to_string(value);
                    look = page_look(text ? text : "");
                    g_free(text);
                }
                g_object_unref(value);
            }
            (*then)(look);
        },
        pending);
}

// The shell's own words on the picker, in the page's language; no title in a language it has no
// words for.
struct PickerWords {
    const char* title;
    const char* cancel;
    const char* accept;
};

PickerWords picker_words(const PageLook& look, bool directory) {
    if (look.turkish) return {directory ? "Dunmarrow: bir klasör seçin" : "Dunmarrow: bir dosya seçin",
                              "_İptal", "_Seç"};
    if (look.english) return {directory ? "Dunmarrow: choose a folder" : "Dunmarrow: choose a file", "_Cancel", "_Select"};
    return {"", "_Cancel", "_Select"};
}

// GTK's dark preference follows the page's theme while a picker is open and is given back when
// the last one closes.
class DarkWhileOpen {
public:
    static void open(bool dark) {
        GtkSettings* settings = gtk_settings_get_default();
        if (s_open++ == 0) g_object_get(settings, "gtk-application-prefer-dark-theme", &s_before, nullptr);
        g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    }
    static void close() {
        if (s_open > 0 && --s_open == 0)
            g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", s_before, nullptr);
    }

private:
    static inline int s_open = 0;
    static inline gboolean s_before = FALSE;
};

// The launcher's window less this margin on each side: the picker is never larger than it.
constexpr int picker_margin = 32;

// One open picker's call, owned by the dialog: it goes when the dialog does.
struct PendingPick {
    std::shared_ptr<Reply> reply;
    bool multiple;
    int width, height;
};

void hold_to_launcher(GtkWidget* widget, gpointer data) {
    const auto* p = static_cast<PendingPick*>(data);
    GtkWindow* w = GTK_WINDOW(widget);
    gtk_window_resize(w, p->width, p->height);
    if (GtkWindow* parent = gtk_window_get_transient_for(w)) {
        int x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position(parent, &x, &y);
        gtk_window_get_size(parent, &width, &height);
        gtk_window_move(w, x + (width - p->width) / 2, y + (height - p->height) / 2);
    }
}

void show_picker(Shell& shell, const PageLook& look, bool directory, bool multiple, std::string title,
                 const std::string& folder, std::shared_ptr<Reply> reply) {
    GtkWindow* parent = shell.window();
    if (!parent) return answer_error(reply, "the window is closed");
    const PickerWords words = picker_words(look, directory);
    if (title.empty()) title = words.title;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), parent, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        words.cancel, GTK_RESPONSE_CANCEL, words.accept, GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkWindow* window = GTK_WINDOW(dialog);
    gtk_window_set_modal(window, TRUE);
    gtk_window_set_destroy_with_parent(window, TRUE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
    int width = 0, height = 0;
    gtk_window_get_size(parent, &width, &height);
    width = std::max(width - 2 * picker_margin, 1);
    height = std::max(height - 2 * picker_margin, 1);
    gtk_window_set_default_size(window, width, height);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());

    auto* pending = new PendingPick{std::move(reply), multiple, width, height};
    // The chooser sizes itself when it maps (from what it last remembered); it is held to the
    // launcher's size and centred on it again.
    g_signal_connect_data(dialog, "map", G_CALLBACK(hold_to_launcher), pending, nullptr, G_CONNECT_AFTER);
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
            auto* p = static_cast<PendingPick*>(data);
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
            gtk_widget_destroy(GTK_WIDGET(dialog));
        }),
        pending, nullptr, GConnectFlags(0));
    // Destroyed after its answer, or with the launcher's window before one: the call is answered
    // either way, and the pending call goes with the dialog.
    g_signal_connect_data(
        dialog, "destroy",
        G_CALLBACK(+[](GtkWidget*, gpointer data) {
            auto* p = static_cast<PendingPick*>(data);
            if (!p->reply->answered()) p->reply->send(Answer::failure("the dialog was closed with the window"));
        }),
        pending,
        [](gpointer data, GClosure*) {
            DarkWhileOpen::close();
            delete static_cast<PendingPick*>(data);
        },
        GConnectFlags(0));
    DarkWhileOpen::open(look.dark);
    gtk_widget_show(dialog);
}

void open_dialog(Shell& shell, const nlohmann::json& args, std::shared_ptr<Reply> reply) {
    constexpr std::string_view name = "plugin:dialog|open";
    CallArgs a(name, args);
    auto options = read_dialog_options(a);
    if (!a) return answer_error(reply, a.error());
    if (!shell.view()) return answer_error(reply, "the window is closed");
    with_page_look(shell.view(), [&shell, directory = options->directory, multiple = options->multiple,
                                  title = std::move(options->title), folder = starting_folder(options->default_path),
                                  reply](PageLook look) {
        answer_guarded(*reply, [&] { show_picker(shell, look, directory, multiple, title, folder, reply); });
    });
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
