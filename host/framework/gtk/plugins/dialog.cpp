// The dialog plugin: native message boxes and file choosers, modal without blocking the loop.
#include "framework/gtk/plugins.h"

#include <functional>
#include <string>

#include "framework/gtk/plugins/support.h"

namespace vl {

namespace {

using nlohmann::json;
using namespace plugin;

// A missing, non-text or unknown kind gives the info icon instead of failing the call. The match
// is exact, so "Error" with a capital also gives info.
GtkMessageType message_type(const json& args) {
  auto kind = args.find("kind");
  if (kind == args.end() || !kind->is_string()) return GTK_MESSAGE_INFO;
  std::string k = kind->get<std::string>();
  if (k == "warning") return GTK_MESSAGE_WARNING;
  if (k == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// A button label from the page, shown as written: its underscores are not mnemonics.
std::string button_label(const json& args, const char* key, const char* fallback) {
  // The fallback is returned as it is, so the underscore in "_OK" still marks its mnemonic. Only
  // text from the page goes through literal_label.
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return fallback;
  return literal_label(it->get<std::string>());
}

class DialogPlugin : public Plugin {
 public:
  explicit DialogPlugin(PluginHost* host) : host_(host) {}
  const char* name() const override { return "dialog"; }

  bool handle(PluginCall& call) override {
    const std::string& cmd = call.command;
    if (cmd == "message" || cmd == "confirm" || cmd == "ask") {
      // Without its message the call still counts as handled; false is kept for commands this
      // plugin does not know.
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
      bool is_message = cmd == "message";
      // The handler copies the responder because handle returns while the dialog is still open,
      // and `call` is only borrowed for that time.
      show(d, [respond = call.respond, is_message](GtkWidget*, int response) {
        if (is_message) {
          // A message box has nothing to report, so closing its window answers the same as
          // pressing its button.
          respond(InvokeAnswer::json("null"));
        } else {
          // Cancel, No and closing the window all count as a refusal, since only the two positive
          // responses give true.
          bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
          respond(InvokeAnswer::json(yes ? "true" : "false"));
        }
      });
      return true;
    }
    if (cmd == "open" || cmd == "save") {
      // An empty object stands in when the options are absent or not an object, so the lookups
      // below find their defaults.
      json options = json::object();
      if (auto o = call.args.find("options"); o != call.args.end() && o->is_object()) options = *o;
      bool directory = options.value("directory", false);
      bool multiple = options.value("multiple", false);
      std::string title = optional_text(options, "title");
      // Saving is tested first, so a save call with "directory" set still asks for a file name.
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
        // An existing folder becomes the starting folder. Otherwise a save takes only the last
        // part as the suggested name: "/home/u/notes.txt" fills in "notes.txt". An open call
        // ignores a path that is not a folder.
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
        if (response != GTK_RESPONSE_ACCEPT) {
          respond(InvokeAnswer::json("null"));
          return;
        }
        // The list and each name in it belong to the caller. Building the JSON value copies the
        // name, so it can be freed right after.
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(w));
        json out = json::array();
        for (GSList* l = files; l; l = l->next) {
          out.push_back(json(static_cast<char*>(l->data)));
          g_free(l->data);
        }
        g_slist_free(files);
        // The answer's shape follows the request, not the number of files picked: "/a/b.txt" comes
        // back as an array of one when several were allowed, else as the bare text. An empty list
        // without that option gives null.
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
    // The callback needs a home that outlives this function. The signal connection owns it and
    // deletes it when the handler goes away with the dialog.
    auto* boxed = new OnResponse(std::move(done));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
          (*static_cast<OnResponse*>(data))(GTK_WIDGET(d), response);
          // Destroyed only after the callback has run, because the file chooser's callback still
          // reads the chosen names from the widget.
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        boxed, [](gpointer data, GClosure*) { delete static_cast<OnResponse*>(data); },
        GConnectFlags(0));
    gtk_widget_show_all(dialog);
  }

  // Not owned. The plugins are made before the window exists, so the window is read from the host
  // at each call and not stored here.
  PluginHost* host_;
};

}  // namespace

// GTK takes a single underscore in a label as a mnemonic mark and a doubled one as a plain
// underscore: "save_as" becomes "save__as" and is shown as "save_as".
std::string literal_label(std::string_view text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

GtkWidget* plain_message_dialog(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons,
                                const char* title, const char* text) {
  // "%s" keeps the text out of the format; the message dialog shows it without markup.
  GtkWidget* d =
      gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, buttons, "%s", text);
  g_object_set(d, "use-markup", FALSE, nullptr);
  gtk_window_set_title(GTK_WINDOW(d), title);
  return d;
}

std::unique_ptr<Plugin> make_dialog_plugin(PluginHost* h) {
  return std::make_unique<DialogPlugin>(h);
}

}  // namespace vl
