#include "src/video_server/registry.h"

#include <string>
#include <unordered_map>

#include "base/log.h"
#include "base/text_hash.h"
#include "base/utf8.h"
#include "src/video_server/fair_rwlock.h"
#include "src/video_server/log_forms.h"

namespace vl {

namespace {

struct VideoStore {
  FairRwLock lock;
  std::unordered_map<std::string, std::filesystem::path> paths;
};

// Created on first use, lives until the process ends.
VideoStore& video_store() {
  static VideoStore* store = new VideoStore();  // never destroyed: requests may outlive main
  return *store;
}

}  // namespace

std::string video_path_hash(const std::filesystem::path& canonical) {
  return text_hash_hex(utf8::to_valid_lossy(canonical.native()));
}

std::string register_video(const std::filesystem::path& canonical, uint16_t port) {
  const std::string hash = video_path_hash(canonical);
  log::out_line("Registering video path: " + hash + " -> " + quote_path(canonical));
  VideoStore& store = video_store();
  {
    FairRwLock::WriteGuard hold(store.lock);
    store.paths.insert_or_assign(hash, canonical);
  }
  return "http://localhost:" + std::to_string(port) + "/video/" + hash;
}

std::optional<std::filesystem::path> registered_video(std::string_view path_hash) {
  VideoStore& store = video_store();
  // Only the lookup and the copy: no file is touched while the hold lasts, so a slow or
  // blocking file can never keep a registration (and every request behind it) waiting.
  FairRwLock::ReadGuard hold(store.lock);
  auto it = store.paths.find(std::string(path_hash));
  if (it == store.paths.end()) return std::nullopt;
  return it->second;
}

}  // namespace vl
