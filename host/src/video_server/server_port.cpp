/*
 * Hands the bind's outcome to callers building URLs, blocking them only while port 0 is unsettled.
 */
#include "src/video_server/server_port.h"

namespace vl {

void VideoServerPort::settle(std::optional<uint16_t> bound) {
  {
    std::lock_guard lock(mu_);
    settled_ = true;
    bound_ = bound;
  }
  cv_.notify_all();
}

uint16_t VideoServerPort::url_port(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  if (requested_ != 0 && !bound_) return requested_;
  cv_.wait_for(lock, wait, [&] { return settled_; });
  // After a failed bind or a timeout, port 0 yields 0.
  return bound_.value_or(requested_);
}

}  // namespace vl
