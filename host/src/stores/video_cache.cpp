#include "src/stores/video_cache.h"

#include <sys/stat.h>

#include "base/text_hash.h"
#include "src/stores/json_store.h"

namespace vl {

Result<VideoCache> VideoCache::create(const AppHandle& app) {
  VL_TRY_ASSIGN(auto dir, app.app_data_dir());
  auto folder = dir / "video_cache";
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Error(ec.message());
  } else {
    remove_stale_temporaries(folder);
  }
  return VideoCache(std::move(folder));
}

VideoCache::VideoCache(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path VideoCache::cache_path(std::string_view key) const {
  return folder_ / (text_hash_decimal(key) + ".json");
}

bool VideoCache::exists(std::string_view key) const {
  struct stat st {};
  return ::stat(cache_path(key).c_str(), &st) == 0;
}

Result<std::optional<std::vector<Video>>> VideoCache::load(std::string_view key) const {
  VL_TRY_ASSIGN(auto text, JsonFile(cache_path(key)).read());
  if (!text) return std::optional<std::vector<Video>>();
  VL_TRY_ASSIGN(auto videos, json::parse<std::vector<Video>>(*text));
  return std::optional<std::vector<Video>>(std::move(videos));
}

Result<void> VideoCache::save(std::string_view key, const std::vector<Video>& videos) const {
  JsonFile file(cache_path(key));
  std::string text = json::to_string_pretty(videos);
  auto guard = file.lock();
  return file.replace(text);
}

}  // namespace vl
