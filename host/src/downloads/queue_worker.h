// The queue worker: a background task that runs the Queued items of the download queue one at a
// time, newest first, through the download core.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/error.h"
#include "framework/core/app_handle.h"
#include "src/downloads/active_downloads.h"
#include "src/stores/queue.h"

namespace vl {

// A one-way signal that ends a background loop at its next pause.
class StopSignal {
 public:
  void fire() {
    {
      std::lock_guard lock(mu_);
      fired_ = true;
    }
    cv_.notify_all();
  }
  bool fired() const {
    std::lock_guard lock(mu_);
    return fired_;
  }
  // Sleeps for `d` or until the signal fires; true when it has fired.
  bool sleep_for(std::chrono::milliseconds d) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [this] { return fired_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool fired_ = false;
};

struct QueueWorkerOptions {
  std::chrono::milliseconds busy_poll{1000};  // while an item is Downloading
  std::chrono::milliseconds idle_poll{
      2000};                             // while nothing is Queued (or the queue is unreadable)
  std::chrono::milliseconds rest{1000};  // after each item
  // After a queue write fails the worker waits idle_poll, then twice as long each time, at most
  // this long.
  std::chrono::milliseconds max_backoff{60000};
  // Ends the worker at its next pause (tests); never fired in the application.
  std::shared_ptr<StopSignal> stop;
};

// One queued download: the item's run through the download core. Success, or the failure text.
// `control`: the one the caller registered under the item's video id already, if any.
Result<void> run_queued_download(const AppHandle& app, const QueueItem& item,
                                 std::shared_ptr<DownloadControl> control = nullptr);

// The worker's loop, on the calling thread, until the stop signal fires: first every item left
// Downloading by an earlier run goes back to Queued, then the queue is polled and run.
void process_download_queue(const AppHandle& app, const QueueWorkerOptions& options = {});

// Starts process_download_queue as a long-lived task of the runtime's blocking pool (never as
// a timer: the runtime cannot drop a pending timer that holds the application at shutdown).
void start_queue_worker(const AppHandle& app, const QueueWorkerOptions& options = {});

}  // namespace vl
