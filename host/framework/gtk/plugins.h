// The framework's plugins and core command groups that the page can reach through the bridge.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>

#include "framework/core/app_handle.h"
#include "framework/core/fs_scope.h"
#include "framework/gtk/bridge.h"

namespace vl {

// Who the application is; the app group's queries answer from it.
struct AppInfo {
  std::string name;        // product name
  std::string identifier;  // reverse-domain id; names the data folder
  int major = 0, minor = 0, patch = 0;
  std::string version;  // "major.minor.patch"
};

struct PluginHost {
  AppHandle app;
  GtkWindow* window = nullptr;
  std::shared_ptr<FsScope> scope;
  const AppInfo* info = nullptr;
};

// Registered by run() in this order: opener, shell, fs, dialog, http.
std::unique_ptr<Plugin> make_opener_plugin(PluginHost* host);
std::unique_ptr<Plugin> make_shell_plugin(PluginHost* host);
std::unique_ptr<Plugin> make_fs_plugin(PluginHost* host);
std::unique_ptr<Plugin> make_dialog_plugin(PluginHost* host);
std::unique_ptr<Plugin> make_http_plugin(PluginHost* host);

// Core groups: application queries and window queries.
std::unique_ptr<Plugin> make_app_group(PluginHost* host);
std::unique_ptr<Plugin> make_window_group(PluginHost* host);

// Test commands for the automated window (only with --automation): echo, bytes, emit, admit,
// answer_dialog.
std::unique_ptr<Plugin> make_automation_plugin(PluginHost* host);

// A mnemonic button label that shows `text` as written (each "_" doubled).
std::string literal_label(std::string_view text);

// A native message box that shows `text` and `title` as plain text (never as markup).
GtkWidget* plain_message_dialog(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons,
                                const char* title, const char* text);

}  // namespace vl
