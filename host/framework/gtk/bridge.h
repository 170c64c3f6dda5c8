// The bridge between the page and the host.
//
// The page talks to the host over the app's own scheme: it loads its files with GET requests and
// calls commands with POST requests to <origin>/__ipc/<command>. A call is accepted only from the
// window's own page in the top frame: the request must come from our view while it shows the
// app's origin, carry that origin in its Origin header, and carry the per-run token that only the
// top frame's injected bridge script holds. Iframes (same-origin srcdoc ones included) never
// receive that script, and other origins fail the Origin test.
//
// Events go the other way: emit() may be called from any thread; the events are queued and
// delivered on the main thread to every page listener of their name.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/core/acl.h"
#include "framework/core/app_handle.h"
#include "framework/core/assets.h"
#include "framework/core/command_args.h"
#include "framework/core/invoke.h"

namespace vl {

// One call of a plugin or core group command ("plugin:<group>|<command>").
struct PluginCall {
  std::string command;  // the part after "|"
  nlohmann::json args;
  Responder respond;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual const char* name() const = 0;
  // Runs on the main thread; answers through call.respond exactly once (now or later, from any
  // thread). Returns false, without answering, when the plugin has no such command.
  virtual bool handle(PluginCall& call) = 0;
};

// Reads a required text argument (absent or null is missing) or answers the invalid-arguments
// error (framework/core/command_args.h).
std::optional<std::string> text_arg(const PluginCall& call, std::string_view key);

// Runs `fn` on the main thread, later (never inline).
void post_to_main(std::function<void()> fn);

struct BridgeConfig {
  std::string scheme;                     // "vidlarn"
  std::string app_origin;                 // "vidlarn://localhost"
  std::vector<std::string> page_origins;  // origins whose top frame gets the bridge
  std::string window_label = "main";
};

using Dispatcher = std::function<bool(const AppHandle&, CommandCall)>;

class Bridge : public EventSink, public std::enable_shared_from_this<Bridge> {
 public:
  Bridge(AppHandle app, BridgeConfig config, const AssetTable* assets, const Acl* acl);

  // Registers the app scheme on `context` and the bridge script in `content`.
  void attach(WebKitWebContext* context, WebKitUserContentManager* content);
  void set_view(WebKitWebView* view);
  void add_plugin(std::unique_ptr<Plugin> plugin);
  void set_dispatcher(Dispatcher dispatcher) { dispatcher_ = std::move(dispatcher); }

  // EventSink: from any thread.
  void emit(const std::string& event, const std::string& payload_json) override;

  const BridgeConfig& config() const { return config_; }

  // Binary answers above this size reach the page in parts of this size.
  static constexpr std::size_t kPartSize = 16u << 20;
  // A large binary answer that the page reads in parts: its bytes in memory, or an open file
  // read a part at a time when the page asks for it.
  struct Parts {
    std::shared_ptr<const std::string> bytes;
    std::shared_ptr<const scoped_fs::OpenFile> file;
    std::size_t size = 0;
    std::size_t count = 0;
    std::size_t served = 0;
  };
  // Keeps a large answer until the page has asked for each of its parts, drops it or loads
  // another page; main thread only. Answers the id that names it in the part requests.
  std::string keep_parts(Parts parts);

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

  void serve(WebKitURISchemeRequest* request);
  void serve_asset(WebKitURISchemeRequest* request, const char* path);
  void preflight(WebKitURISchemeRequest* request);
  void serve_part(WebKitURISchemeRequest* request, std::string_view rest);
  void handle_call(WebKitURISchemeRequest* request, std::string name);
  bool from_own_top_page(WebKitURISchemeRequest* request) const;
  bool is_page_origin(std::string_view origin) const;
  bool shows_own_page() const;
  void call(std::string name, nlohmann::json args, Responder respond);
  bool handle_event_command(PluginCall& call);
  void flush_events();
  std::string bridge_script() const;

  AppHandle app_;
  BridgeConfig config_;
  const AssetTable* assets_;
  const Acl* acl_;
  std::string token_;
  WebKitWebView* view_ = nullptr;
  Dispatcher dispatcher_;
  std::vector<std::unique_ptr<Plugin>> plugins_;  // in registration order
  std::map<std::string, Plugin*, std::less<>> by_name_;

  // Main thread only.
  struct Listener {
    std::uint32_t event_id;
    std::uint64_t handler;
  };
  std::map<std::string, std::vector<Listener>, std::less<>> listeners_;
  std::uint32_t next_event_id_ = 1;

  // Large answers not yet read whole, by id. Main thread only.
  std::map<std::string, Parts, std::less<>> parts_;

  // Any thread.
  std::mutex pending_mu_;
  std::vector<std::pair<std::string, std::string>> pending_events_;
  bool flush_scheduled_ = false;
};

}  // namespace vl
