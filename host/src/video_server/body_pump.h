// Sends a response head and then a part of a file over a connection's socket with sendfile
// (the file's pages go to the socket without passing through our memory), on the connection's
// strand of the runtime's event loop: no thread waits for a slow client.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "src/video_server/handler.h"

namespace vl {

class BodyPump {
 public:
  using Clock = std::chrono::steady_clock;
  // Runs on the socket's executor when the body has gone out (true), or when the peer went
  // away, the socket was closed or the file ended early (false).
  using Done = std::function<void(bool ok)>;

  // The socket must be in non-blocking mode (native_non_blocking).
  explicit BodyPump(boost::asio::ip::tcp::socket& socket) : socket_(socket) {}

  // Starts sending `head` and then `length` bytes of `file` from `offset`. `owner` is kept alive
  // by the pump's pending handlers only, never by the pump itself: the pump lives inside its
  // owner, and a strong reference here would keep both alive for ever when the event loop is
  // torn down with a wait pending. Call from the socket's executor.
  void start(std::shared_ptr<void> owner, std::string head, ScopedFD file, uint64_t offset,
             uint64_t length, Done done);

  bool active() const { return active_; }
  // When a byte last left (or the pump started); the connection's stall check reads it.
  Clock::time_point last_progress() const { return last_progress_; }

 private:
  void step();
  void wait_writable();
  void finish(bool ok);

  boost::asio::ip::tcp::socket& socket_;
  std::weak_ptr<void> owner_;
  std::string head_;
  size_t head_sent_ = 0;
  ScopedFD file_;
  uint64_t offset_ = 0;
  uint64_t left_ = 0;
  Done done_;
  bool active_ = false;
  Clock::time_point last_progress_{};
};

}  // namespace vl
