// Pieces shared by the yt-dlp and FFmpeg managers.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

}  // namespace vl
