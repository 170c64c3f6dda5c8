// The framework's entry: builds the window, the app origin, the bridge and the plugins from the
// application's configuration, runs the application's setup hook once the window exists, then
// runs the event loop until the window closes. It knows no application: everything that names
// one (identity, window, page, grants, commands, start-up work) comes in through AppConfig.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <functional>
#include <string>

#include "framework/core/acl.h"
#include "framework/core/app_handle.h"
#include "framework/core/assets.h"
#include "framework/gtk/bridge.h"
#include "framework/gtk/plugins.h"

namespace vl {

struct WindowConfig {
  std::string label = "main";
  std::string title;
  int width = 800;
  int height = 600;
  // Draws the window icon at a square size; the caller of the function owns the image.
  std::function<GdkPixbuf*(int size)> draw_icon;
};

// What the framework tells the setup hook about this run.
struct RunContext {
  bool automation = false;  // driven by WebKitWebDriver (tests)
};

struct AppConfig {
  AppInfo info;
  WindowConfig window;
  // The app's own origin is <scheme>://localhost, serving `assets`.
  std::string scheme;
  const AssetTable* assets = nullptr;
  // Development build: the page comes from this origin (a dev server) instead, and the
  // developer tools are on.
  std::string dev_origin;
  Acl permissions;
  Dispatcher dispatcher;
  // Runs once on the main thread after the window exists, before the page's first call.
  std::function<void(const AppHandle&, const RunContext&)> setup;
  // One instance per data folder: a second start on the same folder writes this line to
  // standard error, asks the first to show its window, and ends without touching the folder.
  std::string lock_file = "instance.lock";
  std::string already_running;
};

// Flags: --automation lets WebKitWebDriver drive the window (tests).
int run(int argc, char** argv, const AppConfig& config);

}  // namespace vl
