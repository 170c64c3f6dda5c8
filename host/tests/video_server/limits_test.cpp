// The server at the limits a desktop session has: a descriptor limit that idle clients could use
// up, connections that are all busy, and an output that nobody reads.
#include <poll.h>

#include <fstream>

#include "base/system.h"
#include "platform/process.h"
#include "src/video_server/connections.h"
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

// Whether the server has closed `fd` (end of stream) within `limit`.
bool closed_by_server(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// Whether anything at all arrives on `fd` within `limit`.
bool answered_within(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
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

TEST(VideoServerLimits, IdleClientsCannotTakeTheDescriptors) {
  // The test's own connections need descriptors too.
  ASSERT_TRUE(sys::raise_open_file_limit().ok());
  TempDir dir("vl-limits");
  const std::string data = pattern_bytes(100000);
  write_file(dir / "clip.mp4", data);

  struct Case {
    const char* nofile;
    uint64_t limit;           // what the server runs under after its start
    bool oldest_idle_closed;  // more idle clients than its places
  };
  for (const Case& c : {Case{"512:512", 512, true}, Case{"512:4096", 4096, false}}) {
    SCOPED_TRACE(c.nofile);
    ServerProcess server(dir / "clip.mp4", c.nofile);
    ASSERT_EQ(server.error(), "");
    EXPECT_EQ(server.descriptor_limit(), c.limit);

    // More idle clients than the lower limit has descriptors.
    std::vector<int> idle;
    for (int i = 0; i < 600; ++i) {
      idle.push_back(connect_idle(server.port()));
      ASSERT_GE(idle.back(), 0) << i;
    }
    // A client after them is answered, with a file that the server has to open.
    const int late = connect_idle(server.port());
    EXPECT_EQ(exchange(late,
                       "GET /video/" + server.hash() +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=10-19\r\n\r\n",
                       10s),
              data.substr(10, 10));
    ::close(late);
    // The reserve is left for the rest of the application.
    EXPECT_GE(c.limit - server.open_descriptors(), kDescriptorReserve);
    // The oldest idle client made room when places ran out; the newest kept its place.
    EXPECT_EQ(closed_by_server(idle.front(), c.oldest_idle_closed ? 5000ms : 200ms),
              c.oldest_idle_closed);
    EXPECT_FALSE(closed_by_server(idle.back(), 200ms));
    for (int fd : idle) ::close(fd);
  }
}

TEST(VideoServerLimits, BusyConnectionsKeepTheirPlaces) {
  TestApp host;
  auto port = start_video_server_bound(host.app(), 0, {.max_connections = 2});
  ASSERT_TRUE(port.ok());
  const std::string data = pattern_bytes(16 << 20);
  write_file(host.temp_dir() / "big.mp4", data);
  const std::string url = register_video(std::filesystem::canonical(host.temp_dir() / "big.mp4"));
  const std::string target = url.substr(url.find("/video/"));
  log::Capture capture;
  auto streaming = [&] {
    size_t n = 0;
    for (const auto& line : capture.out_lines()) n += line.starts_with("Sending full file");
    return n;
  };
  auto wait_streaming = [&](size_t n) {
    for (int i = 0; i < 500 && streaming() < n; ++i) std::this_thread::sleep_for(10ms);
    return streaming();
  };

  // One place streams a body larger than the socket buffers to a client that reads nothing
  // yet; the other waits for a request.
  HttpConnection first(*port);
  ASSERT_TRUE(first.send("GET", target));
  ASSERT_EQ(wait_streaming(1), 1u);
  const int idle = connect_idle(*port);
  ASSERT_GE(idle, 0);
  std::this_thread::sleep_for(100ms);

  // A newcomer takes the idle connection's place, and the streaming one goes on.
  HttpConnection second(*port);
  ASSERT_TRUE(second.send("GET", target));
  ASSERT_EQ(wait_streaming(2), 2u);
  EXPECT_TRUE(closed_by_server(idle, 5000ms));
  ::close(idle);

  // Both places are busy: the next client waits, unanswered, until one of them ends.
  const int waiting = connect_idle(*port);
  const std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(waiting, health.data(), health.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(health.size()));
  EXPECT_FALSE(answered_within(waiting, 500ms));
  HttpAnswer whole = first.receive();
  EXPECT_EQ(whole.error, "");
  EXPECT_TRUE(whole.body == data);
  first.stream().close();
  EXPECT_TRUE(answered_within(waiting, 5000ms));
  char got[512] = {};
  const ssize_t n = ::recv(waiting, got, sizeof got - 1, 0);
  EXPECT_TRUE(std::string(got, n > 0 ? static_cast<size_t>(n) : 0).ends_with("\r\n\r\nOK"));
  ::close(waiting);
  HttpAnswer other = second.receive();
  EXPECT_EQ(other.error, "");
  EXPECT_TRUE(other.body == data);
}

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
