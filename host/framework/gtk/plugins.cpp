/*
 * Answers the page's bridge commands with GTK and GIO calls: opening addresses, revealing items,
 * file access within the scope, dialogs, and queries about the application and its window. A
 * plugin's handle matches the command name and returns false for one it does not know; true means
 * the command was taken, even if its answer comes later. Answers go through the call's responder,
 * which is copied into worker jobs, D-Bus callbacks and dialog handlers that finish after handle
 * has returned. Plugins that keep the PluginHost pointer read through it at call time, so the host
 * has to outlive them.
 */
#include "framework/gtk/plugins.h"

#include <gio/gio.h>

#include <string>
#include <vector>

#include "framework/core/acl.h"

namespace vl {

namespace {

using nlohmann::json;

// Compact JSON text; bytes that are not UTF-8 (file names, window titles) are replaced rather
// than thrown on.
std::string json_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

template <class F>
void run_blocking(PluginHost* host, F job) {
  // The job can still be running after handle has returned, so callers capture copies of what they
  // need, including the responder, and no reference into the PluginCall.
  host->app.runtime().spawn_blocking(std::move(job));
}

bool launch_uri(const std::string& uri, std::string* error) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return true;
  // The message is copied before the GError is freed. A caller that does not want the text may
  // pass a null error.
  if (error) *error = err ? err->message : "failed to open";
  if (err) g_error_free(err);
  return false;
}

// Opens a web, mail or telephone address with the desktop's handler; anything else (a local
// program or file) is refused with `refusal` followed by the address.
void open_in_scope(const PluginCall& call, const std::string& address, std::string_view refusal) {
  // The check comes before the launch, so a refused address does not reach the desktop. Both the
  // opener's open_url and the shell's open pass through here and differ in their refusal text.
  if (!opener_url_allowed(address)) {
    call.respond(InvokeAnswer::error(std::string(refusal) + address));
    return;
  }
  std::string error;
  // The condition of ?: is evaluated first, so error is already filled in when the failing branch
  // reads it.
  call.respond(launch_uri(address, &error) ? InvokeAnswer::json("null")
                                           : InvokeAnswer::error(error));
}

// ---- opener ----

class OpenerPlugin : public Plugin {
 public:
  explicit OpenerPlugin(PluginHost*) {}
  const char* name() const override { return "opener"; }

  bool handle(PluginCall& call) override {
    if (call.command == "open_url") {
      if (auto url = text_arg(call, "url")) open_in_scope(call, *url, "Not allowed to open url ");
      return true;
    }
    if (call.command == "reveal_item_in_dir") {
      std::vector<std::string> paths;
      // A "paths" array takes precedence: when it is present, "path" is not looked at, even if the
      // array is empty. Entries that are not text are skipped, so [1, "/a"] reveals "/a" alone,
      // and [1] ends in the missing-key error below.
      if (auto it = call.args.find("paths"); it != call.args.end() && it->is_array()) {
        for (const auto& p : *it)
          if (p.is_string()) paths.push_back(p.get<std::string>());
      } else if (auto one = call.args.find("path"); one != call.args.end() && one->is_string()) {
        paths.push_back(one->get<std::string>());
      }
      if (paths.empty()) {
        call.respond(InvokeAnswer::error(missing_key(call.command, "paths")));
        return true;
      }
      reveal(std::move(paths), call.respond);
      return true;
    }
    return false;
  }

 private:
  // Asks the desktop's file manager to show the items selected; when none answers, opens the
  // folder of the first item.
  void reveal(std::vector<std::string> paths, Responder respond) {
    std::vector<std::string> uris;
    // Every path is checked before anything is shown, so one missing item fails the whole request
    // with an error naming it, and no file manager window opens for the others.
    for (const auto& p : paths) {
      GFile* f = g_file_new_for_path(p.c_str());
      if (!g_file_query_exists(f, nullptr)) {
        g_object_unref(f);
        respond(InvokeAnswer::error("path does not exist: " + p));
        return;
      }
      char* uri = g_file_get_uri(f);
      uris.emplace_back(uri);
      g_free(uri);
      g_object_unref(f);
    }
    // The builder holds allocated memory until something consumes it: g_variant_new does so when
    // the call is made below, and the branch without a bus has to clear it by hand.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const auto& u : uris) g_variant_builder_add(&b, "s", u.c_str());
    struct Ctx {
      std::string first;
      Responder respond;
    };
    // Lives on the heap because the D-Bus reply arrives after this function has returned. Exactly
    // one of two places deletes it: the branch without a bus, or the reply callback. respond is
    // moved in, so from here on use ctx->respond.
    auto* ctx = new Ctx{paths.front(), std::move(respond)};
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
      if (err) g_error_free(err);
      g_variant_builder_clear(&b);
      open_parent(ctx->first, ctx->respond);
      delete ctx;
      return;
    }
    // Asynchronous, so the main loop keeps running while the file manager starts or answers. After
    // 5000 ms without a reply the call fails, and the callback falls back to opening the folder.
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &b, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* c = static_cast<Ctx*>(data);
          GError* e = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &e);
          // A null reply covers every failure alike: no such service on the bus, an error it
          // returned, or the timeout. The page then gets the outcome of open_parent, not the D-Bus
          // error.
          if (reply) {
            g_variant_unref(reply);
            c->respond(InvokeAnswer::json("null"));
          } else {
            if (e) g_error_free(e);
            open_parent(c->first, c->respond);
          }
          delete c;
        },
        ctx);
    // Drops this function's reference; the pending call holds its own until the callback has run.
    g_object_unref(bus);
  }

  // Opens the folder that contains the item: "/a/b.mp4" opens "/a". The root has no parent, so "/"
  // opens itself. With several items, the first one decides the folder.
  static void open_parent(const std::string& path, const Responder& respond) {
    GFile* f = g_file_new_for_path(path.c_str());
    GFile* parent = g_file_get_parent(f);
    char* uri = g_file_get_uri(parent ? parent : f);
    std::string error;
    bool ok = launch_uri(uri, &error);
    g_free(uri);
    if (parent) g_object_unref(parent);
    g_object_unref(f);
    respond(ok ? InvokeAnswer::json("null") : InvokeAnswer::error(error));
  }
};

// ---- shell ----

class ShellPlugin : public Plugin {
 public:
  explicit ShellPlugin(PluginHost*) {}
  const char* name() const override { return "shell"; }

  bool handle(PluginCall& call) override {
    if (call.command != "open") return false;
    // The argument is named "path" but is treated as an address and passes the same check as the
    // opener's open_url.
    if (auto path = text_arg(call, "path")) open_in_scope(call, *path, "Not allowed to open path ");
    return true;
  }
};

// ---- fs ----

class FsPlugin : public Plugin {
 public:
  explicit FsPlugin(PluginHost* host) : host_(host) {}
  const char* name() const override { return "fs"; }

  bool handle(PluginCall& call) override {
    const std::string& cmd = call.command;
    // Names are checked before any work is queued, since the job cannot return false any more. The
    // job's last else relies on this list and takes whatever remains to be mkdir; a new command
    // needs an entry here and a branch there.
    if (cmd != "read_file" && cmd != "read_text_file" && cmd != "exists" && cmd != "read_dir" &&
        cmd != "mkdir")
      return false;
    auto path = text_arg(call, "path");
    if (!path) return true;
    bool recursive = false;
    // recursive stays false when options is absent, is not an object, or holds a value that is not
    // a boolean. Of the commands here, mkdir is the one that uses it.
    if (auto o = call.args.find("options"); o != call.args.end() && o->is_object()) {
      if (auto r = o->find("recursive"); r != o->end() && r->is_boolean())
        recursive = r->get<bool>();
    }
    // A copy of the shared pointer, so the scope stays alive until the job is done and the job
    // does not have to go through host_.
    auto scope = host_->scope;
    run_blocking(host_, [cmd, path = *path, recursive, scope, respond = call.respond] {
      if (cmd == "read_file") {
        auto r = scoped_fs::read_file(*scope, path);
        respond(r ? InvokeAnswer::binary(std::move(*r)) : InvokeAnswer::error(r.error().message()));
      } else if (cmd == "read_text_file") {
        // Reads the same bytes as read_file but sends them as a JSON string, in which json_text
        // replaces invalid UTF-8. A file that must arrive byte for byte needs read_file.
        auto r = scoped_fs::read_file(*scope, path);
        respond(r ? InvokeAnswer::json(json_text(*r)) : InvokeAnswer::error(r.error().message()));
      } else if (cmd == "exists") {
        // Two layers: r says whether the query itself succeeded, *r whether the path exists. A
        // failed query is answered as an error and not as "false".
        auto r = scoped_fs::exists(*scope, path);
        respond(r ? InvokeAnswer::json(*r ? "true" : "false")
                  : InvokeAnswer::error(r.error().message()));
      } else if (cmd == "read_dir") {
        auto r = scoped_fs::read_dir(*scope, path);
        if (!r) {
          respond(InvokeAnswer::error(r.error().message()));
          return;
        }
        json out = json::array();
        for (const auto& e : *r)
          out.push_back({{"name", e.name},
                         {"isDirectory", e.is_directory},
                         {"isFile", e.is_file},
                         {"isSymlink", e.is_symlink}});
        respond(InvokeAnswer::json(json_text(out)));
      } else {
        auto r = scoped_fs::mkdir(*scope, path, recursive);
        respond(r ? InvokeAnswer::json("null") : InvokeAnswer::error(r.error().message()));
      }
    });
    return true;
  }

 private:
  PluginHost* host_;
};

// ---- dialog ----

GtkMessageType message_type(const json& args) {
  // A kind that is missing, not text or not recognised gives an information dialog.
  auto kind = args.find("kind");
  if (kind == args.end() || !kind->is_string()) return GTK_MESSAGE_INFO;
  std::string k = kind->get<std::string>();
  if (k == "warning") return GTK_MESSAGE_WARNING;
  if (k == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// Falls back when the key is missing or its value is not text; an empty string counts as given and
// is returned as it is.
std::string optional_text(const json& args, const char* key, const std::string& fallback = "") {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A button label from the page, shown as written: its underscores are not mnemonics.
std::string button_label(const json& args, const char* key, const char* fallback) {
  auto it = args.find(key);
  // The fallback skips literal_label so that its underscore stays a mnemonic: "_OK" shows OK with
  // O as the access key, while "my_list" from the page becomes "my__list" and shows one plain
  // underscore.
  if (it == args.end() || !it->is_string()) return fallback;
  return literal_label(it->get<std::string>());
}

// Turns page requests into native dialogs. handle builds the dialog, passes it to show with a
// callback and returns at once; the page is answered from that callback when the user responds.
class DialogPlugin : public Plugin {
 public:
  explicit DialogPlugin(PluginHost* host) : host_(host) {}
  const char* name() const override { return "dialog"; }

  bool handle(PluginCall& call) override {
    const std::string& cmd = call.command;
    if (cmd == "message" || cmd == "confirm" || cmd == "ask") {
      auto message = text_arg(call, "message");
      if (!message) return true;
      std::string title = optional_text(call.args, "title", host_->info->name);
      // "message" and "confirm" get their own labelled buttons below.
      GtkButtonsType buttons = cmd == "ask" ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_NONE;
      GtkWidget* d = plain_message_dialog(host_->window, message_type(call.args), buttons,
                                          title.c_str(), message->c_str());
      if (cmd == "message") {
        gtk_dialog_add_button(GTK_DIALOG(d), button_label(call.args, "okLabel", "_OK").c_str(),
                              GTK_RESPONSE_OK);
      } else if (cmd == "confirm") {
        gtk_dialog_add_button(GTK_DIALOG(d),
                              button_label(call.args, "cancelButtonLabel", "_Cancel").c_str(),
                              GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(d),
                              button_label(call.args, "okButtonLabel", "_OK").c_str(),
                              GTK_RESPONSE_OK);
      }
      // Copied into a flag because cmd refers to the call's own string, which the callback must
      // not rely on.
      bool is_message = cmd == "message";
      show(d, [respond = call.respond, is_message](GtkWidget*, int response) {
        if (is_message) {
          respond(InvokeAnswer::json("null"));
        } else {
          // ask answers with YES, confirm with OK. Every other response, including closing the
          // window, counts as no.
          bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
          respond(InvokeAnswer::json(yes ? "true" : "false"));
        }
      });
      return true;
    }
    if (cmd == "open" || cmd == "save") {
      json options = json::object();
      if (auto o = call.args.find("options"); o != call.args.end() && o->is_object()) options = *o;
      bool directory = options.value("directory", false);
      bool multiple = options.value("multiple", false);
      std::string title = optional_text(options, "title");
      // Save takes precedence over directory, so the directory option matters for open alone.
      GtkFileChooserAction action = cmd == "save" ? GTK_FILE_CHOOSER_ACTION_SAVE
                                    : directory   ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
      GtkWidget* d = gtk_file_chooser_dialog_new(
          title.empty() ? nullptr : title.c_str(), host_->window, action, "_Cancel",
          GTK_RESPONSE_CANCEL, cmd == "save" ? "_Save" : "_Select", GTK_RESPONSE_ACCEPT, nullptr);
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
      if (cmd == "open") gtk_file_chooser_set_select_multiple(chooser, multiple);
      if (cmd == "save") gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      std::string default_path = optional_text(options, "defaultPath");
      if (!default_path.empty()) {
        // An existing folder becomes the starting folder. For save, any other path supplies the
        // suggested file name: "/home/u/list.txt" suggests "list.txt". For open, such a path is
        // ignored.
        if (g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR)) {
          gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
        } else if (cmd == "save") {
          char* base = g_path_get_basename(default_path.c_str());
          gtk_file_chooser_set_current_name(chooser, base);
          g_free(base);
        }
      }
      bool many = cmd == "open" && multiple;
      show(d, [respond = call.respond, many](GtkWidget* w, int response) {
        // Cancelling or closing the chooser is answered with null, not with an error.
        if (response != GTK_RESPONSE_ACCEPT) {
          respond(InvokeAnswer::json("null"));
          return;
        }
        // The list and each string in it belong to the caller. json copies the text, so each
        // string can be freed right after it is pushed.
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(w));
        json out = json::array();
        for (GSList* l = files; l; l = l->next) {
          out.push_back(json(static_cast<char*>(l->data)));
          g_free(l->data);
        }
        g_slist_free(files);
        // The shape of the answer follows the request and not the number of files: with multiple,
        // one choice stays ["/a"]; without it, the answer is "/a", or null when the chooser
        // returned no file name.
        if (!many) out = out.empty() ? json(nullptr) : out[0];
        respond(InvokeAnswer::json(json_text(out)));
      });
      return true;
    }
    return false;
  }

 private:
  using OnResponse = std::function<void(GtkWidget*, int)>;

  // Shows a modal dialog without blocking the main loop; calls `done` once with its response.
  static void show(GtkWidget* dialog, OnResponse done) {
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // The signal carries a plain pointer, so the callback is boxed on the heap. The closure's
    // destroy function below frees it when the handler is removed, which happens as the dialog is
    // destroyed.
    auto* boxed = new OnResponse(std::move(done));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
          (*static_cast<OnResponse*>(data))(GTK_WIDGET(d), response);
          // Destroyed after the callback, because the file chooser's callback still reads the
          // chosen names from the widget.
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        boxed, [](gpointer data, GClosure*) { delete static_cast<OnResponse*>(data); },
        GConnectFlags(0));
    gtk_widget_show_all(dialog);
  }

  PluginHost* host_;
};

// ---- http: registered with its defaults; the page is granted none of its commands ----

class HttpPlugin : public Plugin {
 public:
  explicit HttpPlugin(PluginHost*) {}
  const char* name() const override { return "http"; }
  bool handle(PluginCall&) override { return false; }
};

// ---- core: app and window queries ----

class AppGroup : public Plugin {
 public:
  // info is dereferenced here, so it has to be set before the plugin is made, and the AppInfo has
  // to outlive it.
  explicit AppGroup(PluginHost* host) : info_(*host->info) {}
  const char* name() const override { return "app"; }
  bool handle(PluginCall& call) override {
    const std::string& c = call.command;
    if (c == "name") {
      call.respond(InvokeAnswer::json(json_text(info_.name)));
    } else if (c == "version") {
      call.respond(InvokeAnswer::json(json_text(info_.version)));
    } else if (c == "identifier") {
      call.respond(InvokeAnswer::json(json_text(info_.identifier)));
    } else if (c == "framework_version") {
      // The framework is built with the application and carries its version.
      call.respond(InvokeAnswer::json(json_text(info_.version)));
    } else if (c == "bundle_type") {
      call.respond(InvokeAnswer::json("null"));  // no installer kind on this platform
    } else {
      return false;
    }
    return true;
  }

 private:
  const AppInfo& info_;
};

class WindowGroup : public Plugin {
 public:
  explicit WindowGroup(PluginHost* host) : host_(host) {}
  const char* name() const override { return "window"; }
  bool handle(PluginCall& call) override {
    GtkWindow* w = host_->window;
    const std::string& c = call.command;
    // GTK reports sizes in logical pixels; the size answers multiply by this factor to give device
    // pixels. At scale 2, an 800 by 600 window is answered as 1600 by 1200.
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    if (c == "title") {
      const char* t = gtk_window_get_title(w);
      call.respond(InvokeAnswer::json(json_text(t ? t : "")));
    } else if (c == "inner_size" || c == "outer_size") {
      int width = 0, height = 0;
      if (c == "inner_size") {
        gtk_window_get_size(w, &width, &height);
      } else {
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
        // Before the window is realized there is no GdkWindow, and r stays zero, so the outer size
        // is answered as 0 by 0. Otherwise the extents include the window manager's frame.
        GdkRectangle r{};
        if (gw) gdk_window_get_frame_extents(gw, &r);
        width = r.width;
        height = r.height;
      }
      call.respond(
          InvokeAnswer::json(json{{"width", width * scale}, {"height", height * scale}}.dump()));
    } else if (c == "scale_factor") {
      call.respond(InvokeAnswer::json(json(static_cast<double>(scale)).dump()));
    } else if (c == "is_maximized") {
      call.respond(InvokeAnswer::json(gtk_window_is_maximized(w) ? "true" : "false"));
    } else if (c == "is_resizable") {
      call.respond(InvokeAnswer::json(gtk_window_get_resizable(w) ? "true" : "false"));
    } else if (c == "is_decorated") {
      call.respond(InvokeAnswer::json(gtk_window_get_decorated(w) ? "true" : "false"));
    } else if (c == "is_visible") {
      call.respond(InvokeAnswer::json(gtk_widget_is_visible(GTK_WIDGET(w)) ? "true" : "false"));
    } else if (c == "is_focused") {
      call.respond(InvokeAnswer::json(gtk_window_is_active(w) ? "true" : "false"));
    } else {
      return false;
    }
    return true;
  }

 private:
  PluginHost* host_;
};

// ---- automation (tests only) ----

class AutomationPlugin : public Plugin {
 public:
  explicit AutomationPlugin(PluginHost* host) : host_(host) {}
  const char* name() const override { return "automation"; }
  bool handle(PluginCall& call) override {
    const std::string& c = call.command;
    if (c == "echo") {
      // Answered from a worker like a command body, so that it measures the same path.
      run_blocking(host_, [args = call.args, respond = call.respond] {
        respond(InvokeAnswer::json(args.dump()));
      });
    } else if (c == "bytes") {
      // A missing size gives an empty binary answer.
      std::size_t size = call.args.value("size", std::size_t{0});
      run_blocking(host_, [size, respond = call.respond] {
        respond(InvokeAnswer::binary(std::string(size, '\x5a')));
      });
    } else if (c == "emit") {
      auto event = text_arg(call, "event");
      if (!event) return true;
      json payload = call.args.value("payload", json(nullptr));
      // The handle is copied so that the job does not reach through host_ from the worker. The
      // event is emitted before the answer is sent.
      AppHandle app = host_->app;
      // Emitted from a worker thread: the bridge must carry it to the main thread.
      run_blocking(host_, [app, event = *event, payload, respond = call.respond] {
        app.emit(event, payload.dump());
        respond(InvokeAnswer::json("null"));
      });
    } else if (c == "answer_dialog") {
      // Answers the native dialog that is open (WebDriver cannot reach it): a file chooser is
      // pointed at `path` and accepted; any other dialog gets `response` ("ok" or "cancel").
      answer_dialog(call);
    } else if (c == "admit") {
      auto path = text_arg(call, "path");
      if (!path) return true;
      // The fs plugin uses the same shared scope, so its later commands see the admitted path.
      host_->scope->admit(*path);
      call.respond(InvokeAnswer::json("null"));
    } else {
      return false;
    }
    return true;
  }

 private:
  static void answer_dialog(PluginCall& call) {
    GtkDialog* open = nullptr;
    // The list has to be freed, but its widgets are borrowed. If several dialogs are visible, the
    // last one in the list is taken.
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next)
      if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
        open = GTK_DIALOG(l->data);
    g_list_free(windows);
    if (!open) {
      call.respond(InvokeAnswer::error("no dialog is open"));
      return;
    }
    // Anything but "cancel" counts as accepting, including a missing value.
    std::string response = optional_text(call.args, "response", "ok");
    if (GTK_IS_FILE_CHOOSER(open) && response != "cancel") {
      auto path = text_arg(call, "path");
      if (!path) return;
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(open);
      if (!gtk_file_chooser_set_filename(chooser, path->c_str())) {
        call.respond(InvokeAnswer::error("cannot choose " + *path));
        return;
      }
      // The chooser loads folders in the background: accept once it reports the path.
      struct Wait {
        GtkDialog* dialog;
        std::string path;
        Responder respond;
        // One try per 50 ms tick: the hundredth tick brings the count to 0 and gives up, after
        // about 5 seconds.
        int tries = 100;
      };
      auto* wait = new Wait{open, *path, call.respond};
      // The user may close the dialog while the timer runs; this reference keeps the pointer valid
      // until the last tick releases it.
      g_object_ref(open);
      g_timeout_add(
          50,
          [](gpointer data) -> gboolean {
            auto* w = static_cast<Wait*>(data);
            char* now = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(w->dialog));
            bool there = now && w->path == now;
            g_free(now);
            // Keeps polling while the path has not appeared, tries remain and the dialog is still
            // visible. A dialog closed meanwhile ends the wait early with an error.
            if (!there && --w->tries > 0 && gtk_widget_get_visible(GTK_WIDGET(w->dialog)))
              return G_SOURCE_CONTINUE;
            // Runs the dialog's response handler before returning: for a chooser from
            // DialogPlugin, that answers the page's open or save call and destroys the widget. The
            // test command is answered after that, and the reference taken earlier is released
            // last.
            if (there) gtk_dialog_response(w->dialog, GTK_RESPONSE_ACCEPT);
            w->respond(there ? InvokeAnswer::json("null")
                             : InvokeAnswer::error("the chooser did not take " + w->path));
            g_object_unref(w->dialog);
            delete w;
            return G_SOURCE_REMOVE;
          },
          wait);
      return;
    } else if (GTK_IS_FILE_CHOOSER(open)) {
      gtk_dialog_response(open, GTK_RESPONSE_CANCEL);
    } else {
      // OK also serves a yes/no dialog, because DialogPlugin's callback takes OK and YES alike as
      // yes.
      gtk_dialog_response(open, response == "cancel" ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
    }
    call.respond(InvokeAnswer::json("null"));
  }

  PluginHost* host_;
};

}  // namespace

// GTK reads a single underscore in a button label as marking the access key, and a double one as a
// plain underscore.
std::string literal_label(std::string_view text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

// The dialog is returned unshown and is not made modal here, so the caller can still add buttons,
// connect the response signal and then show it. It is destroyed along with its parent.
GtkWidget* plain_message_dialog(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons,
                                const char* title, const char* text) {
  // "%s" keeps the text out of the format; the message dialog shows it without markup.
  GtkWidget* d =
      gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, buttons, "%s", text);
  g_object_set(d, "use-markup", FALSE, nullptr);
  gtk_window_set_title(GTK_WINDOW(d), title);
  return d;
}

// The plugin classes are private to this source, so these factories are how other code obtains
// them, as Plugin pointers owned by the caller. The host itself is not owned.
std::unique_ptr<Plugin> make_opener_plugin(PluginHost* h) {
  return std::make_unique<OpenerPlugin>(h);
}
std::unique_ptr<Plugin> make_shell_plugin(PluginHost* h) {
  return std::make_unique<ShellPlugin>(h);
}
std::unique_ptr<Plugin> make_fs_plugin(PluginHost* h) { return std::make_unique<FsPlugin>(h); }
std::unique_ptr<Plugin> make_dialog_plugin(PluginHost* h) {
  return std::make_unique<DialogPlugin>(h);
}
std::unique_ptr<Plugin> make_http_plugin(PluginHost* h) { return std::make_unique<HttpPlugin>(h); }
// Needs host->info set already, since the constructor dereferences it; the window group below
// reads host->window when a command arrives.
std::unique_ptr<Plugin> make_app_group(PluginHost* h) { return std::make_unique<AppGroup>(h); }
std::unique_ptr<Plugin> make_window_group(PluginHost* h) {
  return std::make_unique<WindowGroup>(h);
}
// Its admit command widens the file scope, and answer_dialog presses buttons in place of the user,
// so register it for automated runs alone.
std::unique_ptr<Plugin> make_automation_plugin(PluginHost* h) {
  return std::make_unique<AutomationPlugin>(h);
}

}  // namespace vl
