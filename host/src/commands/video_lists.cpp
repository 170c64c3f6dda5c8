// The videos of followed channels and playlists, served from the video cache when the cached
// list is good enough and otherwise loaded and cached.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "src/commands/bodies.h"
#include "src/loaders/rss_handler.h"
#include "src/stores/video_cache.h"
#include "src/tools/ytdlp.h"

namespace vl::commands {

namespace {

// The cached list for `key`, or null when there is no file or it cannot be read (a damaged file
// is simply loaded afresh and overwritten).
std::shared_ptr<const CachedVideos> cached_list(const VideoCache& cache, const std::string& key) {
  auto loaded = cache.load_shared(key);
  return loaded ? std::move(*loaded) : nullptr;
}

// Channel lists written before durations and kinds were recorded are loaded again.
bool channel_list_usable(const std::vector<Video>& videos) {
  return std::all_of(videos.begin(), videos.end(),
                     [](const Video& v) { return v.video_kind && v.duration; });
}

// A playlist list is usable once any of its videos has a duration; an empty one never is.
bool playlist_list_usable(const std::vector<Video>& videos) {
  return std::any_of(videos.begin(), videos.end(), [](const Video& v) { return v.duration; });
}

// A loader reduced to the list it loads; the record loaded with it is dropped (the followed
// channel or playlist is not brought up to date).
using ListLoader = Result<std::vector<Video>> (*)(const AppHandle& app, const std::string& url,
                                                  const YtDlpManager& ytdlp);

// Channel loads report progress through the handle; playlist loads report none.
Result<std::vector<Video>> channel_videos(const AppHandle& app, const std::string& url,
                                          const YtDlpManager& ytdlp) {
  VL_TRY_ASSIGN(auto loaded, load_channel_videos(url, app, ytdlp));
  return std::move(loaded.second);
}

Result<std::vector<Video>> playlist_videos(const AppHandle&, const std::string& url,
                                           const YtDlpManager& ytdlp) {
  VL_TRY_ASSIGN(auto loaded, load_playlist_videos(url, ytdlp));
  return std::move(loaded.second);
}

constexpr const char* kCachePrefix = "Failed to cache videos: ";

// Loads the list afresh, saves it under `url` and answers it; nothing is written when the load
// fails. `save_prefix` goes before a save error's message.
Answer load_and_cache(const Call& call, const std::string& url, ListLoader load,
                      const char* save_prefix) {
  VL_TRY_ASSIGN(auto cache, need<VideoCache>(call));
  VL_TRY_ASSIGN(auto ytdlp, need<YtDlpManager>(call));
  VL_TRY_ASSIGN(std::vector<Video> videos, load(call.app, url, *ytdlp));
  auto saved = cache->save(url, std::move(videos));
  if (!saved) return Error(std::string(save_prefix) + saved.error().message());
  return (*saved)->json;
}

// The cached list under `url` when it passes `usable`, else a fresh load that is cached.
Answer cached_or_loaded(const Call& call, const std::string& url,
                        bool (*usable)(const std::vector<Video>&), ListLoader load) {
  VL_TRY_ASSIGN(auto cache, need<VideoCache>(call));
  VL_TRY(need<YtDlpManager>(call));
  if (auto cached = cached_list(*cache, url); cached && usable(cached->videos)) {
    return cached->json;
  }
  return load_and_cache(call, url, load, kCachePrefix);
}

}  // namespace

Answer get_videos(const Call& call, const std::string& url) {
  return cached_or_loaded(call, url, channel_list_usable, channel_videos);
}

Answer refresh_channel_videos(const Call& call, const std::string& url) {
  return load_and_cache(call, url, channel_videos, "");
}

Answer get_playlist_videos(const Call& call, const std::string& url) {
  return cached_or_loaded(call, url, playlist_list_usable, playlist_videos);
}

Answer refresh_playlist_videos(const Call& call, const std::string& url) {
  return load_and_cache(call, url, playlist_videos, "");
}

}  // namespace vl::commands
