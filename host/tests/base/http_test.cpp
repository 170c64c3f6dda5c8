/*
 * Runs the HTTP client against small fake servers and checks what it sends, what it returns and
 * when it gives up. Where a real answer is needed, a test registers replies on an HttpServer,
 * calls get, then reads the response or the requests the server recorded. An HTTP error status
 * comes back as a response, while a refused connection, a wrong scheme, too many redirects or a
 * timeout comes back as an error. Status lines, default limits and charset decoding are checked
 * without a network.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/http.h"
#include "tests/fakes/http_server.h"
#include "tests/fakes/silent_server.h"

namespace vl::http {
namespace {

using fakes::HttpServer;
using fakes::Reply;

TEST(Http, StatusLines) {
  EXPECT_EQ(status_line(200), "200 OK");
  EXPECT_EQ(status_line(403), "403 Forbidden");
  EXPECT_EQ(status_line(404), "404 Not Found");
  EXPECT_EQ(status_line(418), "418 I'm a teapot");
  EXPECT_EQ(status_line(599), "599 <unknown status code>");
  EXPECT_EQ(status_line(299), "299 <unknown status code>");
}

TEST(Http, SendsOnlyTheGivenHeadersAndReadsTheWholeAnswer) {
  HttpServer server;
  std::string big(3 * 1024 * 1024 + 7, 'x');
  server.route("/doc?x=1", Reply{403, {{"X-Thing", "yes"}}, "rate limited"});
  server.route("/big", Reply{200, {}, big});
  auto r = get(server.url("/doc?x=1"), {{"User-Agent", "vidlarn/0.3.4"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 403);
  EXPECT_FALSE(r->is_success());
  EXPECT_EQ(r->status_line(), "403 Forbidden");
  EXPECT_EQ(r->body, "rate limited");
  // Sent as X-Thing and found as x-thing: the lookup ignores case.
  EXPECT_EQ(r->header("x-thing"), "yes");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/doc?x=1");
  std::vector<std::string> names;
  for (const auto& [k, v] : reqs[0].headers) names.push_back(k);
  // The list is exact, so a header the client adds unasked, such as Accept, fails the test.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent"}));

  auto b = get(server.url("/big"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->body, big);
}

TEST(Http, RedirectsAreFollowedWithinTheLimitAndOnlyToHttp) {
  HttpServer server;
  server.route("/end", Reply{200, {}, "done"});
  // Each path leads to the one below it and /r0 to /end, so /rN needs N + 1 redirects: ten from
  // /r9, eleven from /r10.
  for (int i = 0; i < 11; ++i)
    server.redirect("/r" + std::to_string(i), i == 0 ? "/end" : "/r" + std::to_string(i - 1));
  server.redirect("/to-file", "file:///etc/passwd");
  server.redirect("/to-ftp", "ftp://127.0.0.1/x");

  auto ten = get(server.url("/r9"));  // nine hops, then /end
  ASSERT_TRUE(ten) << ten.error().message();
  EXPECT_EQ(ten->body, "done");
  EXPECT_EQ(ten->url, server.url("/end"));

  auto eleven = get(server.url("/r10"), {}, 10);  // eleven hops
  ASSERT_FALSE(eleven);
  EXPECT_NE(eleven.error().message().find("redirect"), std::string::npos)
      << eleven.error().message();

  EXPECT_FALSE(get(server.url("/r1"), {}, 1));  // two hops over a limit of one
  auto none = get(server.url("/r0"), {}, 0);    // no following: the 302 itself
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 302);
  EXPECT_EQ(none->header("Location"), "/end");

  EXPECT_FALSE(get(server.url("/to-file")));
  EXPECT_FALSE(get(server.url("/to-ftp")));
  EXPECT_FALSE(get("file:///etc/passwd"));
}

TEST(Http, ConnectionFailureNamesTheAddress) {
  // A port held by a socket that never listens: connecting is refused, and no other test can
  // take the port meanwhile.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still 0, so the system picks a free one, and getsockname reads it back for
  // the URL.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";
  auto r = get(url);
  ::close(fd);
  ASSERT_FALSE(r);
  // With position 0, rfind can match only at the start, which makes this a prefix test; the reason
  // after the prefix is left open.
  EXPECT_EQ(r.error().message().rfind("error sending request for url (" + url + "): ", 0), 0u)
      << r.error().message();
}

TEST(Http, AnAddressWithoutAnHttpSchemeIsNotSent) {
  HttpServer server;
  server.route("/x", Reply{200, {}, "plain"});
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  // The server does answer /x, so a client that guessed http for a missing scheme would succeed
  // here and leave a recorded request. In localhost:port/x the part before the colon can pass for
  // a scheme.
  for (const std::string& url :
       {host + "/x", "//" + host + "/x", "localhost:" + std::to_string(server.port()) + "/x",
        "ftp://" + host + "/x", "HTTPX://" + host + "/x"}) {
    auto r = get(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().message().rfind("error sending request for url (" + url + "): ", 0), 0u)
        << r.error().message();
  }
  EXPECT_TRUE(server.requests().empty());
  auto upper = get("HTTP://" + host + "/x");  // the scheme is not case-sensitive
  ASSERT_TRUE(upper) << upper.error().message();
  EXPECT_EQ(upper->body, "plain");
}

TEST(Http, APeerThatNeverAnswersEndsWithinTheLimits) {
  fakes::SilentServer silent;
  Limits slow;  // the low-speed limit ends the wait
  slow.connect = std::chrono::seconds(2);
  slow.low_speed_time = std::chrono::seconds(1);
  Limits total;  // the whole-request limit ends it first
  // The low-speed time stays at its default of 30 seconds here, so the 500 ms limit is the one
  // that ends the wait.
  total.total = std::chrono::milliseconds(500);
  for (const Limits& limits : {slow, total}) {
    auto r = get(silent.url("/release"), {}, 10, limits);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind(
                  "error sending request for url (" + silent.url("/release") + "): ", 0),
              0u)
        << r.error().message();
  }
  EXPECT_FALSE(silent.gave_up());
}

TEST(Http, RequestsAreBoundedByDefault) {
  Request r;
  EXPECT_EQ(r.limits.connect, std::chrono::seconds(15));
  EXPECT_GT(r.limits.low_speed_bytes, 0);
  EXPECT_EQ(r.limits.low_speed_time, std::chrono::seconds(30));
  // With no overall limit, a long transfer that keeps moving is not cut off, and stalls are left
  // to the low-speed limit.
  EXPECT_FALSE(r.limits.total);
  EXPECT_EQ(Limits::document().total, std::chrono::seconds(60));
}

TEST(Http, BodyTextFollowsTheDeclaredCharset) {
  // U+FFFD in UTF-8, which replaces bytes that do not decode. A missing header or an unknown
  // charset falls back to UTF-8.
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string content_type;  // empty: no header
    std::string body;
    std::string text;
  };
  // The UTF-16 body is built with its length, 4, because it holds zero bytes at which a plain
  // literal would end. As for the single bytes, E9 in ISO-8859-1 becomes C3 A9, and 80 in
  // windows-1252 is the euro sign.
  const Case cases[] = {
      {"", "ok \xE2\x86\x92 a\xFF", "ok \xE2\x86\x92 a" + R},
      {"text/plain; charset=ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
      {"text/plain; charset=\"windows-1252\"", "\x80 5", "\xE2\x82\xAC 5"},
      {"application/json; charset=UTF-8", "a\xFF", "a" + R},
      {"text/plain; charset=utf-16le", std::string("h\0i\0", 4), "hi"},
      {"text/plain; charset=shift_jis", "a\x81", "a" + R},  // cut off inside a character
      {"text/plain; charset=no-such-charset", "a\xFF", "a" + R},
  };
  for (const auto& c : cases) {
    Response r;
    if (!c.content_type.empty()) r.headers = {{"Content-Type", c.content_type}};
    r.body = c.body;
    EXPECT_EQ(r.text(), c.text) << c.content_type;
  }
}

}  // namespace
}  // namespace vl::http
