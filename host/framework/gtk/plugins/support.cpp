/*
 * Turns values into answer text, reads optional arguments and launches addresses for the plugins,
 * keeping no state. open_in_scope puts the address check before launch_uri and answers the call
 * once on either path. launch_uri makes no such check, which lets the opener plugin use it for
 * folders too.
 */
#include "framework/gtk/plugins/support.h"

#include <gio/gio.h>

#include "framework/core/acl.h"

namespace vl::plugin {

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool launch_uri(const std::string& uri, std::string* error) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return true;
  // A fixed text stands in when GLib gives no error.
  if (error) *error = err ? err->message : "failed to open";
  if (err) g_error_free(err);
  return false;
}

void open_in_scope(const PluginCall& call, const std::string& address, std::string_view refusal) {
  if (!opener_url_allowed(address)) {
    call.respond(InvokeAnswer::error(std::string(refusal) + address));
    return;
  }
  std::string error;
  call.respond(launch_uri(address, &error) ? InvokeAnswer::json("null")
                                           : InvokeAnswer::error(error));
}

std::string optional_text(const nlohmann::json& args, const char* key,
                          const std::string& fallback) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace vl::plugin
