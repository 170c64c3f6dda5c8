/*
 * Keeps one JSON file per key, named by a hash of the key, and pairs each parsed list with its
 * compact JSON text. Reads and saves both build that pair through cached() and hand it to JsonFile
 * as the file's parse, so callers share one immutable object. load() is the copying variant, built
 * on load_shared().
 */
#include "src/stores/video_cache.h"

#include <sys/stat.h>

#include <typeinfo>
#include <utility>

#include "base/text_hash.h"
#include "src/stores/json_store.h"

namespace vl {

Result<VideoCache> VideoCache::create(const AppHandle& app) {
  VL_TRY_ASSIGN(auto dir, app.app_data_dir());
  auto folder = dir / "video_cache";
  struct stat st {};
  // Any stat failure leads to the creation attempt, whose own error is then returned; only a path
  // already present is searched for leftovers.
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

namespace {

std::shared_ptr<const CachedVideos> cached(std::vector<Video> videos) {
  auto list = std::make_shared<CachedVideos>();
  // Serialise first: the next line moves the videos away.
  json::write(list->json, videos);
  list->videos = std::move(videos);
  return list;
}

}  // namespace

Result<std::optional<std::vector<Video>>> VideoCache::load(std::string_view key) const {
  VL_TRY_ASSIGN(auto list, load_shared(key));
  if (!list) return std::optional<std::vector<Video>>();
  return std::optional<std::vector<Video>>(list->videos);
}

Result<std::shared_ptr<const CachedVideos>> VideoCache::load_shared(std::string_view key) const {
  VL_TRY_ASSIGN(
      auto parsed,
      JsonFile(cache_path(key))
          .load_parsed(typeid(CachedVideos), [](std::string_view text) -> Result<JsonFile::Parsed> {
            VL_TRY_ASSIGN(auto videos, json::parse<std::vector<Video>>(text));
            return JsonFile::Parsed(cached(std::move(videos)));
          }));
  // The cast relies on load_shared() and save() both registering a CachedVideos under its typeid;
  // a null parse stays null.
  return std::static_pointer_cast<const CachedVideos>(std::move(parsed));
}

Result<std::shared_ptr<const CachedVideos>> VideoCache::save(std::string_view key,
                                                             std::vector<Video> videos) const {
  JsonFile file(cache_path(key));
  std::string text = json::to_string_pretty(videos);
  auto list = cached(std::move(videos));
  // Both text forms are ready before the lock is taken, so it is held only for the replacement.
  auto guard = file.lock();
  VL_TRY(file.replace_parsed(text, typeid(CachedVideos), list));
  return list;
}

}  // namespace vl
