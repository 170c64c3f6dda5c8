// The port the video server really listens on, for the URLs that get_video_url hands out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace vl {

// Registered with the application by start_video_server. A server asked for a fixed port names
// that port at once (also when its bind fails: the URL stays what the application promises);
// one asked for any free port (port 0) names the port it got once its bind has been tried.
class VideoServerPort {
 public:
  explicit VideoServerPort(uint16_t requested) : requested_(requested) {}

  // Called once the bind has been tried: the bound port, or none when it failed.
  void settle(std::optional<uint16_t> bound);

  // The port to put into a URL. For port 0 waits (at most `wait`) for the bind to be tried.
  uint16_t url_port(std::chrono::milliseconds wait = std::chrono::seconds(5));

 private:
  const uint16_t requested_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool settled_ = false;
  std::optional<uint16_t> bound_;
};

}  // namespace vl
