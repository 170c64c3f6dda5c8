// One connection: unreadable requests, origins and host names, stalls, keep-alive, threads.
#include "tests/video_server/server_env.h"

namespace vl::server_test {
namespace {

// The requests go out as raw bytes because an HTTP client library would not send most of them in
// this malformed shape. Each case gets a fresh connection, since the server is expected to close
// after refusing.
TEST_F(VideoServerTest, RequestsThatCannotBeServedGetAStatus) {
  const std::string p = std::to_string(port_);
  struct Case {
    std::string name, request, status_line;
  };
  // The "huge target" row has no Host header and still wants 431, so the size has to be judged
  // before the host name. The sizes only show that the limits lie below 40000 header bytes and
  // 100000 body bytes.
  const std::vector<Case> cases = {
      {"two Host headers",
       "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nHost: evil.example\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"two Host headers, ours second",
       "GET /health HTTP/1.1\r\nHost: evil.example\r\nHost: localhost\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"no method", " /health HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"bad version", "GET /health HTTP/9\r\nHost: localhost\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"bad header line", "GET /health HTTP/1.1\r\nHost localhost\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"bad length", "GET /health HTTP/1.1\r\nHost: localhost\r\nContent-Length: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"huge header",
       "GET /health HTTP/1.1\r\nHost: localhost\r\nX-Fill: " + std::string(40000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"huge target", "GET /video/" + std::string(40000, 'a') + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"huge body",
       "POST /health HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100000\r\n\r\n" +
           std::string(100000, 'b'),
       "HTTP/1.1 413 Payload Too Large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps one request's lines out of the next comparison.
    log::Capture capture;
    const std::string answer = raw_exchange(port_, c.request);
    // Without any line end, find gives npos and substr keeps the whole text, so a "connect: ..."
    // message from raw_exchange shows up in the failure.
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status_line) << answer.substr(0, 200);
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_EQ(capture.out_lines(), Lines{}) << "a refused request reaches no handler";
  }
  EXPECT_EQ(get("/health").body, "OK");
}

TEST_F(VideoServerTest, RequestTextIsEscapedInTheLog) {
  log::Capture capture;
  // Decoded, the path would put a forged line of its own into the log.
  get("/video/ab%0AVideo%20not%20found%20in%20store%20for%20hash:%20x%1B%5B2J%E2%80%A8");
  EXPECT_EQ(capture.out_lines(),
            (Lines{"Video request for hash: ab\\u{a}Video not found in store for hash: "
                   "x\\u{1b}[2J\\u{2028}",
                   "Video not found in store for hash: ab\\u{a}Video not found in store for hash: "
                   "x\\u{1b}[2J\\u{2028}"}));
}

TEST_F(VideoServerTest, CrossOriginAdmitsOnlyTheAppOrigin) {
  const std::string hash = add_file("clip.mp4", pattern_bytes(100));
  const std::string app_origin(kAppOrigin);
  for (const std::string& target : std::vector<std::string>{"/health", "/video/" + hash}) {
    SCOPED_TRACE(target);
    HttpAnswer ours = get(target, {{"Origin", app_origin}});
    EXPECT_EQ(ours.header("Access-Control-Allow-Origin"), app_origin);
    EXPECT_EQ(ours.header("Access-Control-Expose-Headers"), "*");
    // The answer differs by Origin, so a cache must be told not to reuse one origin's answer for
    // another.
    EXPECT_NE(ours.header("Vary"), std::nullopt);

    HttpAnswer theirs = get(target, {{"Origin", "http://evil.example"}});
    // A foreign origin is still served with 200. It is the missing Allow-Origin header that makes
    // a browser withhold the answer from the page.
    EXPECT_EQ(theirs.status, 200u);
    EXPECT_EQ(theirs.header("Access-Control-Allow-Origin"), std::nullopt);
  }

  // Capturing starts after the GETs above, whose handler lines would otherwise spoil the
  // comparison with an empty list below.
  log::Capture capture;
  const test::RequestHeaders preflight = {{"Origin", app_origin},
                                          {"Access-Control-Request-Method", "GET"},
                                          {"Access-Control-Request-Headers", "range"}};
  HttpAnswer p = http_request(port_, "OPTIONS", "/video/" + hash, preflight);
  EXPECT_EQ(p.status, 200u);
  EXPECT_EQ(p.header("Access-Control-Allow-Origin"), app_origin);
  EXPECT_EQ(p.header("Access-Control-Allow-Methods"), "*");
  EXPECT_EQ(p.header("Access-Control-Allow-Headers"), "*");
  EXPECT_EQ(p.header("Access-Control-Max-Age"), std::nullopt);
  EXPECT_EQ(p.header("Access-Control-Allow-Credentials"), std::nullopt);
  EXPECT_EQ(p.body, "");
  // The layer answered it: the handler never ran.
  EXPECT_EQ(capture.out_lines(), Lines{});

  HttpAnswer other =
      http_request(port_, "OPTIONS", "/health",
                   {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "GET"}});
  EXPECT_EQ(other.header("Access-Control-Allow-Origin"), std::nullopt);
}

TEST_F(VideoServerTest, AnswersOnlyItsOwnLoopbackNames) {
  const std::string hash = add_file("clip.mp4", pattern_bytes(100));
  const std::string p = std::to_string(port_);
  // Any port but the server's own: 1, or 2 in case the server itself has port 1.
  const std::string other_port = std::to_string(port_ == 1 ? 2 : 1);
  struct Case {
    std::string host;
    bool served;
  };
  for (const Case& c : std::vector<Case>{{"127.0.0.1", true},
                                         {"127.0.0.1:" + p, true},
                                         {"localhost:" + p, true},
                                         {"LocalHost", true},
                                         {"[::1]:" + p, true},
                                         {"evil.example:" + p, false},
                                         {"localhost.evil.example", false},
                                         {"127.0.0.1:" + other_port, false},
                                         {"localhost:" + p + ":" + p, false},
                                         {"", false}}) {
    SCOPED_TRACE("Host: " + c.host);
    for (const std::string& target : {"/video/" + hash, std::string("/health")}) {
      log::Capture capture;
      // The app's own origin goes with every request, so only the Host value can decide the
      // result.
      HttpAnswer a = get(target, {{"Host", c.host}, {"Origin", std::string(kAppOrigin)}});
      ASSERT_EQ(a.error, "");
      EXPECT_EQ(a.status, c.served ? 200u : 421u) << target;
      if (!c.served) {
        EXPECT_EQ(a.body, "");
        EXPECT_EQ(capture.out_lines(), Lines{}) << "a refused request reaches no handler";
      }
    }
    // A preflight is answered without the handler, so the host check has to come before the
    // cross-origin layer as well; otherwise the refused names would get 200 here.
    HttpAnswer preflight = http_request(port_, "OPTIONS", "/health",
                                        {{"Host", c.host},
                                         {"Origin", std::string(kAppOrigin)},
                                         {"Access-Control-Request-Method", "GET"}});
    EXPECT_EQ(preflight.status, c.served ? 200u : 421u);
  }
}

TEST(VideoServerStall, DropsAClientThatTakesNothingButNotASlowOne) {
  TestApp host;
  constexpr auto kStall = std::chrono::milliseconds(500);
  auto port = start_video_server_bound(host.app(), 0, {.stall_timeout = kStall});
  ASSERT_TRUE(port.ok());
  constexpr size_t kSize = 16 << 20;  // far more than the socket buffers hold
  write_file(host.temp_dir() / "big.mp4", pattern_bytes(kSize));
  const std::string url = register_video(std::filesystem::canonical(host.temp_dir() / "big.mp4"));
  const std::string target = url.substr(url.find("/video/"));

  // Reading in bursts with pauses shorter than the limit: the whole body arrives, although the
  // transfer lasts longer than the limit.
  const auto started = std::chrono::steady_clock::now();
  // 16 MiB in bursts of 2 MiB makes at least seven pauses of 100 ms, so the transfer takes 700 ms
  // or more against a limit of 500 ms. A limit on the whole transfer, not on the time without
  // progress, would fail here.
  const size_t slow = read_paced(*port, target, std::chrono::milliseconds(0),
                                 std::chrono::milliseconds(100), 2 << 20);
  // read_paced counts the response head too, so a complete answer is larger than the file.
  EXPECT_GT(slow, kSize);
  EXPECT_GT(std::chrono::steady_clock::now() - started, kStall);

  // Taking nothing for longer than the limit: the server gives up and closes the connection.
  const size_t stalled = read_paced(*port, target, 3 * kStall, std::chrono::milliseconds(0), kSize);
  EXPECT_LT(stalled, kSize);

  // The server answers on.
  EXPECT_EQ(http_request(*port, "GET", "/health").body, "OK");
}

TEST_F(VideoServerTest, ConcurrentRangesOfOneFile) {
  const size_t size = 8 << 20;
  const std::string data = pattern_bytes(size);
  const std::string hash = add_file("big.mp4", data);
  // Both requests are in flight before either answer is read; each answer is larger than the
  // socket buffers, so the two bodies stream at the same time.
  HttpConnection a(port_), b(port_);
  ASSERT_TRUE(a.send("GET", "/video/" + hash, {{"Range", "bytes=1000-4000999"}}));
  // The last 4000000 of 8388608 bytes, that is 4388608-8388607; it does not overlap the first
  // range, which ends at 4000999.
  ASSERT_TRUE(b.send("GET", "/video/" + hash, {{"Range", "bytes=-4000000"}}));
  // Read in the opposite order to the sending: a server that had to finish the first body before
  // the second would be stuck on the unread answer of `a`, and this receive would fail.
  HttpAnswer rb = b.receive();
  HttpAnswer ra = a.receive();
  ASSERT_EQ(ra.error, "");
  ASSERT_EQ(rb.error, "");
  EXPECT_EQ(ra.status, 206u);
  EXPECT_EQ(rb.status, 206u);
  EXPECT_TRUE(ra.body == data.substr(1000, 4000000));
  EXPECT_TRUE(rb.body == data.substr(size - 4000000));
  EXPECT_EQ(rb.header("Content-Range"), "bytes " + std::to_string(size - 4000000) + "-" +
                                            std::to_string(size - 1) + "/" + std::to_string(size));
}

TEST_F(VideoServerTest, StreamingConnectionsHoldNoThreads) {
  const std::string hash = add_file("big.mp4", pattern_bytes(16 << 20));
  EXPECT_EQ(get("/health").body, "OK");
  // Counted after one answered request, so that threads started by the first use are already
  // included. The server runs inside the test process, which is why its threads show up in this
  // count.
  const size_t before = thread_count();
  // Clients that ask for far more than the socket buffers hold and then read nothing: every
  // body stays in the middle of its file.
  constexpr int kClients = 64;
  log::Capture capture;
  std::vector<std::unique_ptr<HttpConnection>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<HttpConnection>(port_));
    ASSERT_TRUE(clients.back()->send("GET", "/video/" + hash));
  }
  // The handler's log line is the sign that a request has got as far as its body, as the clients
  // themselves read nothing.
  auto started = [&] {
    size_t n = 0;
    for (const auto& line : capture.out_lines()) n += line.starts_with("Sending full file");
    return n;
  };
  // Waits up to 10 seconds (1000 times 10 ms). The thread count below means something only once
  // all 64 bodies are under way.
  for (int i = 0; i < 1000 && started() < kClients; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(started(), size_t{kClients});
  // Two threads of slack allow for unrelated ones; a thread for each client would add 64.
  EXPECT_LE(thread_count(), before + 2) << "a thread per streaming connection";
  // The server answers on beside them.
  EXPECT_EQ(get("/health").body, "OK");
}

TEST_F(VideoServerTest, ClientLeavingMidBodyLeavesServerUp) {
  const std::string hash = add_file("big.mp4", pattern_bytes(16 << 20));
  {
    HttpConnection c(port_);
    ASSERT_TRUE(c.send("GET", "/video/" + hash));
    char some[1024];
    boost::beast::error_code ec;
    // This read returns only when all 1024 bytes are in or on an error, so the server is certainly
    // in the middle of its answer when the scope closes the connection.
    boost::asio::read(c.stream().socket(), boost::asio::buffer(some), ec);
    ASSERT_FALSE(ec);
  }  // closed with most of the body unsent
  HttpAnswer a = get("/video/" + hash, {{"Range", "bytes=0-9"}});
  EXPECT_EQ(a.status, 206u);
  // Each pattern byte depends only on its index, so a pattern of ten bytes equals the first ten of
  // the large file.
  EXPECT_EQ(a.body, pattern_bytes(10));
}

TEST_F(VideoServerTest, KeepAliveServesSeveralRequests) {
  const std::string data = pattern_bytes(300000);
  const std::string hash = add_file("clip.mp4", data);
  HttpConnection c(port_);
  for (int i = 0; i < 3; ++i) {
    // Each round starts one byte later: the third asks for "bytes=2-" and wants 299998 bytes.
    // Bytes left over from an earlier answer, or an answer repeated, would therefore not match.
    ASSERT_TRUE(c.send("GET", "/video/" + hash, {{"Range", "bytes=" + std::to_string(i) + "-"}}));
    HttpAnswer a = c.receive();
    ASSERT_EQ(a.error, "");
    EXPECT_TRUE(a.body == data.substr(i));
  }
}

}  // namespace
}  // namespace vl::server_test
