// The server at the limits a desktop session has: an output that nobody reads.
#include <poll.h>

#include <fstream>

#include "platform/process.h"
#include "tests/video_server/server_env.h"

namespace vl::server_test {
namespace {

using namespace std::chrono_literals;

// A connection to the loopback port that sends nothing, as a plain descriptor.
int connect_idle(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` on the kept-alive connection `fd` and answers the body of the reply, or an
// empty text when the reply does not arrive whole within `limit`.
std::string exchange(int fd, const std::string& request, std::chrono::milliseconds limit) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size()))
    return "";
  const auto until = std::chrono::steady_clock::now() + limit;
  std::string got;
  for (;;) {
    const size_t head_end = got.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const size_t at = got.find("Content-Length: ");
      if (at == std::string::npos || at > head_end) return "";
      const size_t length = std::stoul(got.substr(at + 16));
      if (got.size() >= head_end + 4 + length) return got.substr(head_end + 4, length);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return "";
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return "";
    got.append(buf, static_cast<size_t>(n));
  }
}

// vl_video_server_host serving one file, under the descriptor limits `soft`:`hard` when given.
class ServerProcess {
 public:
  ServerProcess(const std::filesystem::path& file, std::optional<std::string> nofile) {
    std::vector<std::string> args;
    std::filesystem::path program = VL_VIDEO_SERVER_HOST;
    if (nofile) {
      args = {"--nofile=" + *nofile, "--", program.string()};
      program = "prlimit";
    }
    args.push_back(file.string());
    auto child = platform::Child::spawn(program, args);
    if (!child) {
      error_ = child.error().message();
      return;
    }
    child_ = std::move(*child);
    // Its standard error gives the port; nothing reads its standard output after this.
    for (int i = 0; i < 50 && port_ == 0; ++i) {
      auto next = child_->next_line(200ms);
      if (!next || next->what == platform::Child::Read::End) break;
      if (next->what != platform::Child::Read::Line || next->stream != platform::Stream::Err)
        continue;
      const auto space = next->line.find(' ');
      port_ = static_cast<uint16_t>(std::stoi(next->line.substr(0, space)));
      hash_ = next->line.substr(space + 1);
    }
    if (port_ == 0) error_ = "no port from the server process";
  }

  const std::string& error() const { return error_; }
  uint16_t port() const { return port_; }
  const std::string& hash() const { return hash_; }
  pid_t pid() const { return child_->pid(); }
  platform::Child& child() { return *child_; }

  size_t open_descriptors() const {
    const auto dir = "/proc/" + std::to_string(pid()) + "/fd";
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                             std::filesystem::directory_iterator()));
  }

  // The soft limit on open descriptors that the process runs under.
  uint64_t descriptor_limit() const {
    std::ifstream in("/proc/" + std::to_string(pid()) + "/limits");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("Max open files")) return std::stoull(line.substr(26));
    return 0;
  }

 private:
  std::unique_ptr<platform::Child> child_;
  std::string error_;
  uint16_t port_ = 0;
  std::string hash_;
};

TEST(VideoServerLimits, AnOutputNobodyReadsLeavesItAnswering) {
  TempDir dir("vl-limits");
  const std::string data = pattern_bytes(100000);
  write_file(dir / "clip.mp4", data);
  ServerProcess server(dir / "clip.mp4", std::nullopt);
  ASSERT_EQ(server.error(), "");
  // Every request writes its lines to the standard output pipe, which nobody reads now: far
  // more lines than the pipe holds.
  const int c = connect_idle(server.port());
  ASSERT_GE(c, 0);
  const std::string request =
      "GET /video/" + server.hash() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=5-9\r\n\r\n";
  constexpr int kRequests = 10000;
  int answered = 0;
  for (; answered < kRequests; ++answered) {
    if (exchange(c, request, 10s) != data.substr(5, 5)) break;
  }
  ::close(c);
  EXPECT_EQ(answered, kRequests);
  // Once it is read again, the output says how many lines it could not take.
  bool counted = false;
  for (int i = 0; i < 100000 && !counted; ++i) {
    auto next = server.child().next_line(5000ms);
    if (!next || next->what != platform::Child::Read::Line) break;
    counted = next->line.ends_with(" log lines dropped: the output was not taking them)");
  }
  EXPECT_TRUE(counted);
}

}  // namespace
}  // namespace vl::server_test
