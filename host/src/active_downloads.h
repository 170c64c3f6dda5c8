// The yt-dlp downloads running now, by video id, shared by the download commands, the queue
// worker and cancellation.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace vl {

// A signal that fires at most once; the output reader of a download watches it and stops.
class CancelSignal {
 public:
  // Fires the signal. Returns false when it had fired already.
  bool fire() {
    {
      std::lock_guard lock(mu_);
      if (fired_) return false;
      fired_ = true;
    }
    cv_.notify_all();
    return true;
  }
  bool fired() const {
    std::lock_guard lock(mu_);
    return fired_;
  }
  // Waits up to `timeout` for the signal; true when it has fired.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [this] { return fired_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool fired_ = false;
};

// One running download: the process id of its yt-dlp and the signal that cancels it.
struct DownloadHandle {
  std::uint32_t pid = 0;
  std::shared_ptr<CancelSignal> cancel = std::make_shared<CancelSignal>();
  // Where yt-dlp writes: the target folder and the candidate name (the stem of its output
  // template). The leftover sweep spares the files of running downloads by them.
  std::filesystem::path output_folder;
  std::string output_stem;
};

// Video id → running download, behind one mutex held for a single insert, lookup or removal.
// Registered once as std::shared_ptr<ActiveDownloads>; every user shares that one map.
class ActiveDownloads {
 public:
  // Adds or replaces the handle of `video_id`.
  void insert(std::string video_id, DownloadHandle handle) {
    std::lock_guard lock(mu_);
    map_.insert_or_assign(std::move(video_id), std::move(handle));
  }
  // Takes the handle of `video_id` out of the map, if there is one.
  std::optional<DownloadHandle> remove(std::string_view video_id) {
    std::lock_guard lock(mu_);
    auto it = map_.find(std::string(video_id));
    if (it == map_.end()) return std::nullopt;
    DownloadHandle h = std::move(it->second);
    map_.erase(it);
    return h;
  }
  std::optional<DownloadHandle> get(std::string_view video_id) const {
    std::lock_guard lock(mu_);
    auto it = map_.find(std::string(video_id));
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  // Whether a running download writes the file `name` in the folder `folder` (the folder's stat,
  // so that any spelling of it matches): its name begins with the download's candidate name and
  // a dot, as yt-dlp's partial and fragment files do.
  bool writes_to(const struct stat& folder, std::string_view name) const {
    std::vector<std::pair<std::filesystem::path, std::string>> outputs;
    {
      std::lock_guard lock(mu_);
      for (const auto& [id, h] : map_)
        if (!h.output_folder.empty()) outputs.emplace_back(h.output_folder, h.output_stem);
    }
    for (const auto& [dir, stem] : outputs) {
      struct stat st {};
      if (::stat(dir.c_str(), &st) != 0) continue;
      if (st.st_dev != folder.st_dev || st.st_ino != folder.st_ino) continue;
      if (name.size() > stem.size() && name.starts_with(stem) && name[stem.size()] == '.')
        return true;
    }
    return false;
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return map_.size();
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, DownloadHandle> map_;
};

}  // namespace vl
