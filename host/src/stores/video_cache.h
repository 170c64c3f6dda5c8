// The last loaded video list of each channel or playlist, one file per key in video_cache/.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "framework/core/app_handle.h"
#include "src/stores/models.h"

namespace vl {

// A cached list as it was last read or saved: the videos and their compact JSON text, which is
// what a list command answers (a list of thousands is megabytes of text: written once per change
// of the file, not once per call).
struct CachedVideos {
  std::vector<Video> videos;
  std::string json;
};

// Holds only the folder's path. Movable and cheap to copy; start-up registers it as
// std::shared_ptr<VideoCache>. Saves of one key are serialised and replace the file atomically.
class VideoCache {
 public:
  // Names this state in errors.
  static constexpr std::string_view kStateKey = "videoCache";

  // Creates <app data>/video_cache when nothing stands at that path (a file there is left alone,
  // and then every save fails); in an existing folder, removes the temporary files of saves that
  // a killed process left behind.
  static Result<VideoCache> create(const AppHandle& app);
  // A cache on an explicit folder (tests); nothing is created.
  explicit VideoCache(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }

  // folder / "<decimal text hash of key>.json"; touches no file.
  std::filesystem::path cache_path(std::string_view key) const;
  // True when the path's metadata can be read (a folder there counts).
  bool exists(std::string_view key) const;
  // None when there is no file for the key; an error when it cannot be read or parsed.
  Result<std::optional<std::vector<Video>>> load(std::string_view key) const;
  // The same without a copy: the file's last parse, shared and immutable, reused while the file
  // is unchanged. Null when there is no file for the key.
  Result<std::shared_ptr<const CachedVideos>> load_shared(std::string_view key) const;
  // Writes the list (pretty) as the key's whole file and keeps it as the file's parse, which it
  // answers. The folder is not created here.
  Result<std::shared_ptr<const CachedVideos>> save(std::string_view key,
                                                   std::vector<Video> videos) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace vl
