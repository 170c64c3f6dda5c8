// Pieces shared by the yt-dlp and FFmpeg managers.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace vl {

// One lock per tool executable, shared by every manager of that path in the process, so that
// installs of one tool never overlap.
inline std::mutex& tool_install_lock(const std::filesystem::path& exe) {
  static std::mutex table_mu;
  static std::map<std::string, std::unique_ptr<std::mutex>> table;
  std::error_code ec;
  auto key = std::filesystem::absolute(exe, ec);
  if (ec) key = exe;
  std::lock_guard lock(table_mu);
  auto& m = table[key.lexically_normal().string()];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

// The payload of a progress event: {"message": text}.
inline std::string tool_progress_payload(const std::string& message) {
  return nlohmann::json{{"message", message}}.dump(-1, ' ', false,
                                                   nlohmann::json::error_handler_t::replace);
}

}  // namespace vl
