// The yt-dlp downloads running now, by video id, shared by the download commands, the queue
// worker and cancellation.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vl {

// How other tasks stop one running download. The download that owns the process tells it when
// the process has ended, before reaping it, so that a kill never reaches a process group whose
// id may have been given to someone else.
class DownloadControl {
 public:
  // A download whose process has not started yet: a cancel now keeps it from starting.
  DownloadControl() = default;
  explicit DownloadControl(pid_t process_group) : pgid_(process_group) {}

  // The process has started: a cancel from now on kills its group. When the download was
  // cancelled before, the group is killed at once and the answer is false.
  bool attach(pid_t process_group) {
    std::lock_guard lock(mu_);
    pgid_ = process_group;
    if (cancelled_ && pgid_ > 0) ::kill(-pgid_, SIGKILL);
    return !cancelled_;
  }

  // Marks the download cancelled and kills its whole process group (yt-dlp and the FFmpeg it
  // started) unless the process has ended already. False when it was cancelled before.
  bool cancel() {
    std::lock_guard lock(mu_);
    if (cancelled_.exchange(true)) return false;
    if (!ended_ && pgid_ > 0) ::kill(-pgid_, SIGKILL);
    return true;
  }
  // Another download of the same video id took this one's place in the map: its output is no
  // longer forwarded, but it runs to its end.
  void detach() { detached_ = true; }
  // Called by the owner once the process has exited and before it is reaped.
  void process_ended() {
    std::lock_guard lock(mu_);
    ended_ = true;
  }

  bool cancelled() const { return cancelled_; }
  // Whether output lines are still to be forwarded.
  bool forwarding() const { return !cancelled_ && !detached_; }

 private:
  std::mutex mu_;
  pid_t pgid_ = 0;
  bool ended_ = false;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> detached_{false};
};

// One running download: the process id of its yt-dlp and what stops it.
struct DownloadHandle {
  std::uint32_t pid = 0;  // 0 until the process has started
  std::shared_ptr<DownloadControl> control;
};

// Video id → running download, behind one mutex held for a single insert, lookup or removal.
// Registered once as std::shared_ptr<ActiveDownloads>; every user shares that one map.
class ActiveDownloads {
 public:
  // Names this state in errors.
  static constexpr std::string_view kStateKey = "activeDownloads";

  // Adds the handle of `video_id`; one already there is replaced and detached. A detached
  // download still writes until it ends (remove_own), so its output stays known until then.
  void insert(std::string video_id, DownloadHandle handle) {
    std::optional<DownloadHandle> replaced;
    {
      std::lock_guard lock(mu_);
      auto [it, added] = map_.try_emplace(std::move(video_id), handle);
      if (!added) {
        replaced = it->second;
        detached_.push_back(std::move(it->second));
        it->second = std::move(handle);
      }
    }
    if (replaced && replaced->control) replaced->control->detach();
  }
  // Puts `handle` in place of the entry of `video_id` when that entry is still the one with the
  // same control (a download registered before its process started, now running); a download
  // detached meanwhile has its detached entry updated.
  void update_own(std::string_view video_id, DownloadHandle handle) {
    std::lock_guard lock(mu_);
    auto it = map_.find(std::string(video_id));
    if (it != map_.end() && it->second.control == handle.control) {
      it->second = std::move(handle);
      return;
    }
    for (auto& h : detached_)
      if (h.control == handle.control) h = handle;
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
  // Takes the entry out only when it is still the one with `control`: a download that ends must
  // not take out the entry of a newer download of the same video.
  void remove_own(std::string_view video_id, const DownloadControl* control) {
    std::lock_guard lock(mu_);
    auto it = map_.find(std::string(video_id));
    if (it != map_.end() && it->second.control.get() == control) map_.erase(it);
    std::erase_if(detached_, [&](const DownloadHandle& h) { return h.control.get() == control; });
  }
  std::optional<DownloadHandle> get(std::string_view video_id) const {
    std::lock_guard lock(mu_);
    auto it = map_.find(std::string(video_id));
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return map_.size();
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, DownloadHandle> map_;
  std::vector<DownloadHandle> detached_;  // replaced in the map, still running
};

}  // namespace vl
