// Pieces shared by the yt-dlp and FFmpeg managers.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "framework/core/app_handle.h"
#include "src/tools/service_hosts.h"

namespace vl {

// One mutex per tool executable and purpose, shared by every manager of that path in the
// process.
inline std::mutex& tool_lock(const std::filesystem::path& exe, std::string_view purpose) {
  static std::mutex table_mu;
  static std::map<std::string, std::unique_ptr<std::mutex>> table;
  std::error_code ec;
  auto key = std::filesystem::absolute(exe, ec);
  if (ec) key = exe;
  std::lock_guard lock(table_mu);
  auto& m = table[std::string(purpose) + ":" + key.lexically_normal().string()];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

// Held while an install of the tool runs, so that installs never overlap; never held while
// asking a server whether one is needed.
inline std::mutex& tool_install_lock(const std::filesystem::path& exe) {
  return tool_lock(exe, "install");
}

// Held while the tool's release check runs (one check at a time).
inline std::mutex& tool_check_lock(const std::filesystem::path& exe) {
  return tool_lock(exe, "check");
}

// The payload of a progress event: {"message": text}.
inline std::string tool_progress_payload(const std::string& message) {
  return nlohmann::json{{"message", message}}.dump(-1, ' ', false,
                                                   nlohmann::json::error_handler_t::replace);
}

// A manager whose executable is `file_name` in the data folder (created when missing), with
// its `app` and `hosts` set; the rest of its options keep their defaults.
template <class Manager>
Result<std::shared_ptr<Manager>> create_in_data_folder(
    const AppHandle& app, ServiceHosts hosts, std::string_view file_name,
    std::filesystem::path Manager::Options::*executable) {
  VL_TRY_ASSIGN(auto dir, app.ensure_app_data_dir());
  typename Manager::Options o;
  o.app = app;
  o.*executable = dir / file_name;
  o.hosts = std::move(hosts);
  return std::make_shared<Manager>(std::move(o));
}

}  // namespace vl
