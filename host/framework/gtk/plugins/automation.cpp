// The automation plugin, for the driven window only (--automation): test commands.
#include "framework/gtk/plugins.h"

#include <string>

#include "framework/gtk/plugins/support.h"

namespace vl {

namespace {

using nlohmann::json;
using namespace plugin;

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
      std::size_t size = call.args.value("size", std::size_t{0});
      run_blocking(host_, [size, respond = call.respond] {
        respond(InvokeAnswer::binary(std::string(size, '\x5a')));
      });
    } else if (c == "emit") {
      auto event = text_arg(call, "event");
      if (!event) return true;
      json payload = call.args.value("payload", json(nullptr));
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
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next)
      if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
        open = GTK_DIALOG(l->data);
    g_list_free(windows);
    if (!open) {
      call.respond(InvokeAnswer::error("no dialog is open"));
      return;
    }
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
        int tries = 100;
      };
      auto* wait = new Wait{open, *path, call.respond};
      g_object_ref(open);
      g_timeout_add(
          50,
          [](gpointer data) -> gboolean {
            auto* w = static_cast<Wait*>(data);
            char* now = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(w->dialog));
            bool there = now && w->path == now;
            g_free(now);
            if (!there && --w->tries > 0 && gtk_widget_get_visible(GTK_WIDGET(w->dialog)))
              return G_SOURCE_CONTINUE;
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
      gtk_dialog_response(open, response == "cancel" ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
    }
    call.respond(InvokeAnswer::json("null"));
  }

  PluginHost* host_;
};

}  // namespace

std::unique_ptr<Plugin> make_automation_plugin(PluginHost* h) {
  return std::make_unique<AutomationPlugin>(h);
}

}  // namespace vl
