// Binding the loopback addresses and a port that is taken.
#include "tests/video_server/server_env.h"

namespace vl::server_test {
namespace {

TEST(VideoServerStart, PortTakenPrintsOneFailureLine) {
  // Occupy a port on the loopback address ourselves.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::address_v4::loopback(), 0});
  const uint16_t port = taken.local_endpoint().port();

  TestApp host;
  log::Capture capture;
  start_video_server(host.app(), port);
  for (int i = 0; i < 500 && capture.error_lines().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(capture.error_lines(),
            Lines{"Failed to start video server: Address already in use (os error 98)"});
  EXPECT_EQ(capture.out_lines(), Lines{});

  // The runtime runs on: another server can start and answer.
  auto other = start_video_server_bound(host.app(), 0);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(http_request(*other, "GET", "/health").body, "OK");
}

TEST(VideoServerStart, ListensOnBothLoopbackAddressesOnly) {
  TestApp host;
  log::Capture capture;
  auto port = start_video_server_bound(host.app(), 0);
  ASSERT_TRUE(port.ok());
  EXPECT_EQ(http_request(*port, "GET", "/health").body, "OK");
  // One start-up line; the health check prints nothing.
  EXPECT_EQ(capture.out_lines(), Lines{"Video server started on port " + std::to_string(*port)});
  EXPECT_EQ(capture.error_lines(), Lines{});

  boost::asio::io_context io;
  // "localhost" may resolve to ::1 first: the same server answers there.
  if (ipv6_loopback_available()) {
    boost::beast::tcp_stream s(io);
    s.expires_after(std::chrono::seconds(10));
    boost::beast::error_code ec;
    s.connect({boost::asio::ip::address_v6::loopback(), *port}, ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string req = "GET /health HTTP/1.1\r\nHost: [::1]:" + std::to_string(*port) +
                            "\r\nConnection: close\r\n\r\n";
    boost::asio::write(s, boost::asio::buffer(req), ec);
    std::string got;
    std::vector<char> buf(4096);
    for (;;) {
      const size_t n = s.read_some(boost::asio::buffer(buf), ec);
      got.append(buf.data(), n);
      if (ec) break;
    }
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
    EXPECT_TRUE(got.ends_with("\r\n\r\nOK")) << got;
  }
  // Another address of this machine (still on the loopback device) finds nobody listening.
  boost::asio::ip::tcp::socket s(io);
  boost::beast::error_code ec;
  s.connect({boost::asio::ip::make_address_v4("127.0.0.2"), *port}, ec);
  EXPECT_EQ(ec, boost::asio::error::connection_refused);
}

TEST(VideoServerStart, PortTakenOnIpv6LoopbackPrintsOneFailureLine) {
  // Another program on [::1]:port would receive what browsers send to localhost:port.
  if (!ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback address here";
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io);
  taken.open(boost::asio::ip::tcp::v6());
  taken.set_option(boost::asio::ip::v6_only(true));
  taken.bind({boost::asio::ip::address_v6::loopback(), 0});
  taken.listen();
  const uint16_t port = taken.local_endpoint().port();

  TestApp host;
  log::Capture capture;
  auto bound = start_video_server_bound(host.app(), port);
  EXPECT_FALSE(bound.ok());
  EXPECT_EQ(capture.error_lines(),
            Lines{"Failed to start video server: Address already in use (os error 98)"});
  EXPECT_EQ(capture.out_lines(), Lines{});
  // Nothing was left listening on 127.0.0.1 either.
  boost::asio::ip::tcp::socket s(io);
  boost::beast::error_code ec;
  s.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
  EXPECT_EQ(ec, boost::asio::error::connection_refused);
}

}  // namespace
}  // namespace vl::server_test
