// Shared pieces of the video server tests: an application handle on its own runtime, a server on
// a free port with files registered in a scratch folder, and raw socket helpers.
#pragma once

#include "src/video_server/video_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/log.h"
#include "framework/core/runtime.h"
#include "src/video_server/fair_rwlock.h"
#include "src/video_server/handler.h"
#include "tests/support/files.h"
#include "tests/video_server/http_client.h"

namespace vl::server_test {

using test::http_request;
using test::HttpAnswer;
using test::HttpConnection;
using Lines = std::vector<std::string>;

inline std::string pattern_bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 251);
  return s;
}

using test_support::TempDir;
using test_support::write_file;

// The application handle on its own runtime, with a data folder in a fresh temporary folder.
class TestApp {
 public:
  TestApp()
      : runtime_(std::make_shared<Runtime>()),
        app_(runtime_, std::make_shared<RecordingSink>(), options(temp_.path())) {}
  ~TestApp() { runtime_->shutdown(); }
  const AppHandle& app() const { return app_; }
  const std::filesystem::path& temp_dir() const { return temp_.path(); }

 private:
  static AppHandle::Options options(const std::filesystem::path& dir) {
    AppHandle::Options o;
    o.data_dir = dir / "data";
    return o;
  }
  TempDir temp_{"vl-server"};
  std::shared_ptr<Runtime> runtime_;
  AppHandle app_;
};

class VideoServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto port = start_video_server_bound(host_.app(), 0);
    ASSERT_TRUE(port.ok()) << port.error().message();
    port_ = *port;
  }

  // Writes `bytes` to `name` in the scratch folder and registers it; returns its path hash.
  std::string add_file(const std::string& name, const std::string& bytes) {
    auto p = host_.temp_dir() / name;
    write_file(p, bytes);
    auto canonical = std::filesystem::canonical(p);
    std::string url = register_video(canonical);
    return url.substr(url.rfind('/') + 1);
  }

  HttpAnswer get(const std::string& target, const test::RequestHeaders& h = {}) {
    return http_request(port_, "GET", target, h);
  }

  TestApp host_;
  uint16_t port_ = 0;
};

// The lines the handler prints before it looks at the Range header.
inline Lines found_lines(const std::string& hash, const std::filesystem::path& p, uint64_t size) {
  return {"Video request for hash: " + hash, "Found video path: " + quote_path(p),
          "File size: " + std::to_string(size) + " bytes", "Content-Type: video/mp4"};
}

// Sends `request` as raw bytes on a fresh connection and returns everything the server sends
// until it closes (bounded by a time-out).
inline std::string raw_exchange(uint16_t port, const std::string& request) {
  boost::asio::io_context io;
  boost::beast::tcp_stream s(io);
  s.expires_after(std::chrono::seconds(10));
  boost::beast::error_code ec;
  s.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
  if (ec) return "connect: " + ec.message();
  boost::asio::write(s, boost::asio::buffer(request), ec);
  std::string got;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    const size_t n = s.read_some(boost::asio::buffer(buf), ec);
    got.append(buf.data(), n);
    if (ec) break;
  }
  return got;
}

// Reads the answer to a GET of `target` on a connection with a small receive buffer: waits
// `first_pause`, then takes `burst` bytes at a time with `pause` between bursts, until the server
// closes. Returns the number of bytes received, head included.
inline size_t read_paced(uint16_t port, const std::string& target,
                         std::chrono::milliseconds first_pause, std::chrono::milliseconds pause,
                         size_t burst) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int small = 64 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  size_t total = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string req =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      std::this_thread::sleep_for(first_pause);
      std::vector<char> buf(64 * 1024);
      size_t in_burst = 0;
      for (;;) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        total += static_cast<size_t>(n);
        in_burst += static_cast<size_t>(n);
        if (in_burst >= burst) {
          in_burst = 0;
          std::this_thread::sleep_for(pause);
        }
      }
    }
  }
  ::close(fd);
  return total;
}

inline size_t thread_count() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                           std::filesystem::directory_iterator()));
}

// Whether this machine has the IPv6 loopback address (some containers have no IPv6 at all; the
// server then listens on 127.0.0.1 alone).
inline bool ipv6_loopback_available() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io);
  boost::beast::error_code ec;
  a.open(boost::asio::ip::tcp::v6(), ec);
  if (!ec) a.bind({boost::asio::ip::address_v6::loopback(), 0}, ec);
  return !ec;
}

}  // namespace vl::server_test
