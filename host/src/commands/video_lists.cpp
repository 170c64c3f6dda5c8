// The videos of followed channels and playlists, served from the video cache when the cached
// list is good enough and otherwise loaded and cached.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "src/commands/bodies.h"
#include "src/commands/library_support.h"
#include "src/rss_handler.h"
#include "src/video_cache.h"
#include "src/ytdlp.h"

namespace vl::commands {

using library::need_state;

namespace {

// The cached list for `key`, or none when there is no file or it cannot be read (a damaged file
// is simply loaded afresh and overwritten).
std::optional<std::vector<Video>> cached_list(const VideoCache& cache, const std::string& key) {
  if (!cache.exists(key)) return std::nullopt;
  auto loaded = cache.load(key);
  if (!loaded) return std::nullopt;
  return std::move(*loaded);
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

// Saves the fresh list and answers it. `save_prefix` goes before the save error's message.
Answer cache_and_answer(const VideoCache& cache, const std::string& key,
                        const std::vector<Video>& videos, const char* save_prefix) {
  if (auto saved = cache.save(key, videos); !saved) {
    return Error(std::string(save_prefix) + saved.error().message());
  }
  return library::videos_json(videos);
}

Answer load_channel_into_cache(const AppHandle& app, const std::string& url, const char* command,
                               const char* save_prefix) {
  VL_TRY_ASSIGN(auto cache, need_state<VideoCache>(app, "videoCache", command));
  VL_TRY_ASSIGN(auto ytdlp, need_state<YtDlpManager>(app, "ytdlp", command));
  VL_TRY_ASSIGN(auto loaded, load_channel_videos(url, app, *ytdlp));
  return cache_and_answer(*cache, url, loaded.second, save_prefix);
}

Answer load_playlist_into_cache(const AppHandle& app, const std::string& url, const char* command,
                                const char* save_prefix) {
  VL_TRY_ASSIGN(auto cache, need_state<VideoCache>(app, "videoCache", command));
  VL_TRY_ASSIGN(auto ytdlp, need_state<YtDlpManager>(app, "ytdlp", command));
  VL_TRY_ASSIGN(auto loaded, load_playlist_videos(url, *ytdlp));
  return cache_and_answer(*cache, url, loaded.second, save_prefix);
}

constexpr const char* kCachePrefix = "Failed to cache videos: ";

}  // namespace

Answer get_videos(const AppHandle& app, const std::string& url) {
  VL_TRY_ASSIGN(auto cache, need_state<VideoCache>(app, "videoCache", "get_videos"));
  VL_TRY(need_state<YtDlpManager>(app, "ytdlp", "get_videos"));
  if (auto cached = cached_list(*cache, url); cached && channel_list_usable(*cached)) {
    return library::videos_json(*cached);
  }
  return load_channel_into_cache(app, url, "get_videos", kCachePrefix);
}

Answer refresh_channel_videos(const AppHandle& app, const std::string& url) {
  return load_channel_into_cache(app, url, "refresh_channel_videos", "");
}

Answer get_playlist_videos(const AppHandle& app, const std::string& url) {
  VL_TRY_ASSIGN(auto cache, need_state<VideoCache>(app, "videoCache", "get_playlist_videos"));
  VL_TRY(need_state<YtDlpManager>(app, "ytdlp", "get_playlist_videos"));
  if (auto cached = cached_list(*cache, url); cached && playlist_list_usable(*cached)) {
    return library::videos_json(*cached);
  }
  return load_playlist_into_cache(app, url, "get_playlist_videos", kCachePrefix);
}

Answer refresh_playlist_videos(const AppHandle& app, const std::string& url) {
  return load_playlist_into_cache(app, url, "refresh_playlist_videos", "");
}

}  // namespace vl::commands
