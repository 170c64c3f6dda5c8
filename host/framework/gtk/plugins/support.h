// What several plugins share: answers as JSON text, work on the blocking pool, and opening an
// address with the desktop's handler.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "framework/gtk/plugins.h"

namespace vl::plugin {

// Compact JSON text; bytes that are not UTF-8 (file names, window titles) are replaced rather
// than thrown on.
std::string json_text(const nlohmann::json& value);

template <class F>
void run_blocking(PluginHost* host, F job) {
  host->app.runtime().spawn_blocking(std::move(job));
}

// Opens `uri` with the desktop's default handler; on failure sets `error`.
bool launch_uri(const std::string& uri, std::string* error);

// Opens a web, mail or telephone address with the desktop's handler; anything else (a local
// program or file) is refused with `refusal` followed by the address.
void open_in_scope(const PluginCall& call, const std::string& address, std::string_view refusal);

// An optional text argument, or `fallback` when it is missing or not text.
std::string optional_text(const nlohmann::json& args, const char* key,
                          const std::string& fallback = "");

}  // namespace vl::plugin
