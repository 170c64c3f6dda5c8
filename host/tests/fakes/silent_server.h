// A peer that accepts connections and never answers: a socket on 127.0.0.1 (free port) that
// listens and is never read, so the kernel completes every handshake and then nothing comes.
//
//   vl::fakes::SilentServer silent;            // listening once constructed
//   auto r = vl::http::get(silent.url("/x"), {}, 10, short_limits);
//   EXPECT_FALSE(r);
//   EXPECT_FALSE(silent.gave_up());           // the client ended the wait, not the server
//
// So that a client without limits fails its test instead of hanging it, the server drops every
// connection after `give_up` (default 20 s) and remembers that it had to.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace vl::fakes {

class SilentServer {
 public:
  explicit SilentServer(std::chrono::milliseconds give_up = std::chrono::seconds(20)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(fd_);
      throw std::runtime_error("bind/listen");
    }
    port_ = ntohs(addr.sin_port);
    watchdog_ = std::thread([this, give_up] {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, give_up, [this] { return stopping_; })) gave_up_ = true;
      // Closing the listening socket resets every connection still waiting in its queue.
      ::close(fd_);
    });
  }
  ~SilentServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    watchdog_.join();
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view target) const { return origin() + std::string(target); }
  // Whether the server reached `give_up` and dropped its connections: a client waited that long.
  bool gave_up() const { return gave_up_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::atomic<bool> gave_up_{false};
  std::thread watchdog_;
};

}  // namespace vl::fakes
