#include "framework/gtk/run.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "framework/core/acl.h"
#include "framework/core/fs_scope.h"
#include "framework/gtk/bridge.h"
#include "framework/gtk/embedded.h"
#include "framework/gtk/icon.h"
#include "framework/gtk/plugins.h"
#include "src/commands/dispatch.h"
#include "src/lib.h"
#include "src/settings.h"

namespace vl {

namespace {

constexpr const char* kScheme = "vidlarn";
constexpr const char* kAppOrigin = "vidlarn://localhost";
constexpr const char* kDevOrigin = "http://localhost:1420";
constexpr const char* kTitle = "Vidlarn";
constexpr int kWidth = 1200;
constexpr int kHeight = 800;

#ifdef VL_DEV_BUILD
constexpr bool kDevBuild = true;
#else
constexpr bool kDevBuild = false;
#endif

struct Window {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

void set_icons(GtkWindow* window) {
  GList* icons = nullptr;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icons = g_list_append(icons, draw_mark(size));
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

// The read scope follows the download directory stored in the settings at the time of a check.
FsScope::DirProvider settings_dir(const AppHandle& app) {
  return [app]() -> std::optional<std::filesystem::path> {
    std::shared_ptr<SettingsStore> store = app.state<SettingsStore>();
    if (!store) {
      auto created = SettingsStore::create(app);
      if (!created) return std::nullopt;
      store = std::make_shared<SettingsStore>(std::move(*created));
    }
    auto settings = store->load();
    if (!settings || !settings->download_directory) return std::nullopt;
    return std::filesystem::path(*settings->download_directory);
  };
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kTitle);
  webkit_application_info_set_version(info, 0, 3, 4);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), view);
}

void on_view_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

// Pop-ups and new windows: the application has one window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// A link meant for a new window opens in the system's browser when it is a web or mail address.
// Local files never replace the page (a file dropped on the window would otherwise do so).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    if (!uri.starts_with("file:")) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action) && opener_url_allowed(uri))
    g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
  return TRUE;
}

}  // namespace

int run(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "error while running the application: cannot open the display\n");
    return 1;
  }
  g_set_prgname("com.olvo.vidlarn");
  g_set_application_name(kTitle);

  // The runtime, the application handle and its event sink (the bridge, below).
  auto runtime = std::make_shared<Runtime>(2);
  AppHandle app(runtime, nullptr, AppHandle::Options{});

  // The context: permission table, embedded files, read scope.
  const Acl* acl = &Acl::builtin(automation);
  auto scope = fs_scope(app);
  scope->set_dir_provider(settings_dir(app));

  BridgeConfig config;
  config.scheme = kScheme;
  config.app_origin = kAppOrigin;
  config.page_origins = {kAppOrigin};
  if (kDevBuild) config.page_origins.push_back(kDevOrigin);
  // Lives for the whole process; the process ends without tearing it down.
  auto* bridge_holder =
      new std::shared_ptr<Bridge>(std::make_shared<Bridge>(app, config, &embedded_assets(), acl));
  Bridge& bridge = **bridge_holder;
  app.set_event_sink(*bridge_holder);

  auto* host = new PluginHost{app, nullptr, scope};
  // Plugins, in order.
  bridge.add_plugin(make_opener_plugin(host));
  bridge.add_plugin(make_shell_plugin(host));
  bridge.add_plugin(make_fs_plugin(host));
  bridge.add_plugin(make_dialog_plugin(host));
  bridge.add_plugin(make_http_plugin(host));
  bridge.add_plugin(make_app_group(host));
  bridge.add_plugin(make_window_group(host));
  if (automation) bridge.add_plugin(make_automation_plugin(host));
  bridge.set_dispatcher(&dispatch_command);

  // The web context and the view's storage, kept between runs in the data folder.
  std::string data_dir, cache_dir;
  if (auto dir = app.app_data_dir()) data_dir = (*dir / "webview").string();
  cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / kAppIdentifier).string();
  WebKitWebsiteDataManager* data =
      data_dir.empty()
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                            "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  if (automation) webkit_web_context_set_automation_allowed(context, TRUE);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  bridge.attach(context, content);

  Window w;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w.window);
  gtk_window_set_title(win, kTitle);
  gtk_window_set_default_size(win, kWidth, kHeight);
  gtk_window_set_resizable(win, TRUE);
  gtk_widget_set_name(w.window, "main");
  set_icons(win);
  g_signal_connect(w.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", content,
                                        "is-controlled-by-automation", automation, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_enable_developer_extras(settings, kDevBuild);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(w.view, "close", G_CALLBACK(on_view_close), w.window);
  g_signal_connect(w.view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  if (automation)
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), w.view);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  host->window = win;
  bridge.set_view(w.view);

  gtk_widget_show_all(w.window);
  gtk_window_present(win);
  std::string page = kDevBuild ? std::string(kDevOrigin) + "/" : std::string(kAppOrigin) + "/";
  webkit_web_view_load_uri(w.view, page.c_str());

  // The setup step: once, now that the window exists, before the loop hands the page any call.
  if (automation) {
    // A driven window (tests) must not hold the fixed video-server port that other tests of
    // the same run may want; it serves on a free one.
    SetupOptions options;
    options.video_server_port = 0;
    if (auto r = try_setup_app(app, options); !r) exit_on_fatal_setup_error(r.error());
  } else {
    setup_app(app);
  }

  gtk_main();

  // Background tasks run for the life of the process; end it without tearing them down.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace vl
