// One lock per tool executable, shared by every manager of that path in the process, so that
// installs of one tool never overlap.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace vl {

inline std::mutex& tool_install_lock(const std::filesystem::path& exe) {
  static std::mutex table_mu;
  static std::map<std::string, std::unique_ptr<std::mutex>> table;
  std::lock_guard lock(table_mu);
  auto& m = table[std::filesystem::absolute(exe).lexically_normal().string()];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

}  // namespace vl
