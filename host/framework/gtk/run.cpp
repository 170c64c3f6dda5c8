#include "framework/gtk/run.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/system.h"
#include "framework/core/acl.h"
#include "framework/core/fs_scope.h"
#include "framework/core/instance_lock.h"
#include "framework/gtk/bridge.h"
#include "framework/gtk/painting.h"
#include "framework/gtk/plugins.h"

namespace vl {

namespace {

struct Window {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

void set_icons(GtkWindow* window, const WindowConfig& config) {
  if (!config.draw_icon) return;
  GList* icons = nullptr;
  for (int size : {16, 24, 32, 48, 64, 128, 256})
    icons = g_list_append(icons, config.draw_icon(size));
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

struct Automation {
  const AppInfo* info;
  WebKitWebView* view;
};

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* a = static_cast<Automation*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, a->info->name.c_str());
  webkit_application_info_set_version(info, a->info->major, a->info->minor, a->info->patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), a->view);
}

// A switch of the engine by its name; a name this engine does not know changes nothing.
void enable_feature(WebKitSettings* settings, const char* identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::strcmp(webkit_feature_get_identifier(feature), identifier) == 0)
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
  webkit_feature_list_unref(features);
}

void on_view_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

// Pop-ups and new windows: the application has one window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The window stays on the app's own page. A navigation can only be told to be the top frame's
// once its answer arrives (iframes, such as the video service's player, ask the same question
// first), so the answer is where a foreign top-level page is stopped; the page that asked stays
// as it was. An address the user followed (a link clicked) opens in the desktop's browser.
struct Navigation {
  std::vector<std::string> page_origins;
  std::string followed;  // the last foreign address the user followed, not yet handled
  gint64 followed_at = 0;
};

bool own_page(const Navigation& nav, std::string_view uri) {
  for (const auto& origin : nav.page_origins) {
    if (!uri.starts_with(origin)) continue;
    if (uri.size() == origin.size()) return true;
    char next = uri[origin.size()];
    if (next == '/' || next == '?' || next == '#') return true;
  }
  return false;
}

void open_followed(Navigation* nav) {
  constexpr gint64 kRecent = 10 * G_USEC_PER_SEC;
  std::string uri = std::exchange(nav->followed, {});
  if (!uri.empty() && g_get_monotonic_time() - nav->followed_at < kRecent)
    g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
}

// A link meant for a new window opens in the system's browser when it is a web or mail address.
// Local files never replace the page (a file dropped on the window would otherwise do so).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* nav = static_cast<Navigation*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (uri && own_page(*nav, uri)) {
      nav->followed.clear();
      return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    open_followed(nav);
    return TRUE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool followed = webkit_navigation_action_is_user_gesture(action) && opener_url_allowed(uri);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    if (uri.starts_with("file:")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (followed && !own_page(*nav, uri)) {
      nav->followed = uri;
      nav->followed_at = g_get_monotonic_time();
    }
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  if (followed) g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
  return TRUE;
}

// A foreign top-level page that never answered: no error page over the app's own.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer data) {
  auto* nav = static_cast<Navigation*>(data);
  if (!uri || own_page(*nav, uri)) return FALSE;
  open_followed(nav);
  return TRUE;
}

// The session-bus name of the instance on one data folder: the identifier and a hash of the
// folder, so that instances on other folders (tests) never meet.
std::string instance_bus_id(const std::string& identifier, const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(dir, ec);
  std::string key = (ec ? dir : canonical).string();
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return identifier + ".i" + hex;
}

void on_raise(GApplication*, gpointer window) { gtk_window_present(GTK_WINDOW(window)); }

// Owns the instance's name on the session bus, where one exists; without a bus nothing happens.
void serve_raise_requests(const std::string& id, GtkWindow* window) {
  if (!g_application_id_is_valid(id.c_str())) return;
  GApplication* unique = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(unique, "activate", G_CALLBACK(on_raise), window);
  GError* error = nullptr;
  if (!g_application_register(unique, nullptr, &error)) g_clear_error(&error);
  // Kept for the life of the process.
}

// Asks the instance that holds the folder to show its window, where a session bus exists.
void raise_first_instance(const std::string& id) {
  if (!g_application_id_is_valid(id.c_str())) return;
  GApplication* unique = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (g_application_register(unique, nullptr, &error) && g_application_get_is_remote(unique)) {
    g_application_activate(unique);
    if (GDBusConnection* bus = g_application_get_dbus_connection(unique))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  g_clear_error(&error);
  g_object_unref(unique);
}

}  // namespace

int run(int argc, char** argv, const AppConfig& config) {
  // A desktop session's soft limit on open descriptors (often 1,024) sits far below the hard
  // one; served connections, the stores and the tools all draw on it.
  (void)sys::raise_open_file_limit();
  // Before anything starts the engine: its web process reads how to paint at its start.
  choose_painting();
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  const bool dev = !config.dev_origin.empty();
  const std::string app_origin = config.scheme + "://localhost";

  // The runtime, the application handle and its event sink (the bridge, below).
  // Four event-loop threads: the video server sends every streamed file from them, and two fell
  // short of a plain static file server's throughput on a multi-core machine.
  auto runtime = std::make_shared<Runtime>(4);
  AppHandle::Options handle_options;
  handle_options.identifier = config.info.identifier;
  AppHandle app(runtime, nullptr, handle_options);

  // One instance per data folder, decided before anything touches the folder or the display.
  // When the folder cannot be made, the lock is skipped and the setup step reports the fault.
  std::optional<InstanceLock> instance;
  std::string instance_id;
  if (auto dir = app.ensure_app_data_dir()) {
    instance_id = instance_bus_id(config.info.identifier, *dir);
    auto lock = InstanceLock::try_acquire(*dir / config.lock_file);
    if (!lock) {
      // Without the lock nothing rules out another instance on this folder: starting anyway
      // would let two of them write the same files.
      std::fprintf(stderr, "%s cannot start: the data folder's lock cannot be taken: %s\n",
                   config.info.name.c_str(), lock.error().with_causes().c_str());
      return 1;
    }
    if (!*lock) {
      std::fprintf(stderr, "%s\n", config.already_running.c_str());
      raise_first_instance(instance_id);
      return 0;
    } else {
      instance = std::move(*lock);
    }
  }

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "error while running the application: cannot open the display\n");
    return 1;
  }
  g_set_prgname(config.info.identifier.c_str());
  g_set_application_name(config.window.title.c_str());

  // The context: permission table, embedded files, read scope. Under automation the test
  // commands of the automation group are granted as well.
  auto* acl = new Acl(config.permissions);
  if (automation)
    acl->grant_all("automation", {"echo", "bytes", "emit", "admit", "answer_dialog"},
                   Grant{config.window.label, true});
  auto scope = fs_scope(app);

  BridgeConfig bridge_config;
  bridge_config.scheme = config.scheme;
  bridge_config.app_origin = app_origin;
  bridge_config.page_origins = {app_origin};
  if (dev) bridge_config.page_origins.push_back(config.dev_origin);
  bridge_config.window_label = config.window.label;
  // Lives for the whole process; the process ends without tearing it down.
  auto* bridge_holder =
      new std::shared_ptr<Bridge>(std::make_shared<Bridge>(app, bridge_config, config.assets, acl));
  Bridge& bridge = **bridge_holder;
  app.set_event_sink(*bridge_holder);

  auto* host = new PluginHost{app, nullptr, scope, &config.info};
  // Plugins, in order.
  bridge.add_plugin(make_opener_plugin(host));
  bridge.add_plugin(make_shell_plugin(host));
  bridge.add_plugin(make_fs_plugin(host));
  bridge.add_plugin(make_dialog_plugin(host));
  bridge.add_plugin(make_http_plugin(host));
  bridge.add_plugin(make_app_group(host));
  bridge.add_plugin(make_window_group(host));
  if (automation) bridge.add_plugin(make_automation_plugin(host));
  bridge.set_dispatcher(config.dispatcher);

  // The web context and the view's storage, kept between runs in the data folder.
  std::string data_dir, cache_dir;
  if (auto dir = app.app_data_dir()) data_dir = (*dir / "webview").string();
  cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / config.info.identifier).string();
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
  gtk_window_set_title(win, config.window.title.c_str());
  gtk_window_set_default_size(win, config.window.width, config.window.height);
  gtk_window_set_resizable(win, TRUE);
  gtk_widget_set_name(w.window, config.window.label.c_str());
  set_icons(win, config.window);
  g_signal_connect(w.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // The page is the application's own: its player starts audio by itself even when the file
  // was read after the click, which ends the click's claim to start sound. Foreign pages never
  // become the window's top page.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  w.view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
      "website-policies", policies, "is-controlled-by-automation", automation, nullptr));
  g_object_unref(policies);
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_enable_developer_extras(settings, dev);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The compositor redraws only what changed in a frame, not the whole window: where the window
  // is drawn in software (no GPU), one turning spinner otherwise keeps a core busy.
  enable_feature(settings, "UseDamagingInformationForCompositing");
  g_signal_connect(w.view, "close", G_CALLBACK(on_view_close), w.window);
  g_signal_connect(w.view, "create", G_CALLBACK(on_create), nullptr);
  auto* navigation = new Navigation{bridge_config.page_origins};
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), navigation);
  g_signal_connect(w.view, "load-failed", G_CALLBACK(on_load_failed), navigation);
  if (automation) {
    auto* driven = new Automation{&config.info, w.view};
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), driven);
  }
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  host->window = win;
  bridge.set_view(w.view);

  // A later start on the same data folder asks this one to show its window.
  if (instance) serve_raise_requests(instance_id, win);

  gtk_widget_show_all(w.window);
  gtk_window_present(win);
  std::string page = (dev ? config.dev_origin : app_origin) + "/";
  webkit_web_view_load_uri(w.view, page.c_str());

  // The setup step: once, now that the window exists, before the loop hands the page any call.
  if (config.setup) config.setup(app, RunContext{automation});

  gtk_main();

  // Background tasks run for the life of the process; end it without tearing them down.
  log::flush();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace vl
