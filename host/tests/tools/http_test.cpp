/*
 * Runs the HTTP client against a scripted local server and checks both what goes over the wire and
 * what comes back. The network tests register routes on an HttpServer, call get() with an address
 * from url(), then compare the response or the error. A 403 or an unfollowed 302 is still a
 * result; an error means the request could not be completed. The status-line and UTF-8 tests call
 * plain helpers and need no server.
 */
#include <gtest/gtest.h>

#include "base/http.h"
#include "tests/fakes/http_server.h"

namespace vl::http {
namespace {

using fakes::HttpServer;
using fakes::Reply;

TEST(Http, StatusLines) {
  EXPECT_EQ(status_line(200), "200 OK");
  EXPECT_EQ(status_line(403), "403 Forbidden");
  EXPECT_EQ(status_line(404), "404 Not Found");
  EXPECT_EQ(status_line(418), "418 I'm a teapot");
  // A code without a known phrase keeps its number, in the success range (299) as well as outside
  // it.
  EXPECT_EQ(status_line(599), "599 <unknown status code>");
  EXPECT_EQ(status_line(299), "299 <unknown status code>");
}

TEST(Http, SendsOnlyTheGivenHeadersAndReadsTheWholeAnswer) {
  HttpServer server;
  // 3145735 bytes, an odd size, so the body is not a whole number of round-sized blocks and a lost
  // tail would show.
  std::string big(3 * 1024 * 1024 + 7, 'x');
  server.route("/doc?x=1", Reply{403, {{"X-Thing", "yes"}}, "rate limited"});
  server.route("/big", Reply{200, {}, big});
  auto r = get(server.url("/doc?x=1"), {{"User-Agent", "vidlarn/0.3.4"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 403);
  EXPECT_FALSE(r->is_success());
  EXPECT_EQ(r->status_line(), "403 Forbidden");
  EXPECT_EQ(r->body, "rate limited");
  EXPECT_EQ(r->header("x-thing"), "yes");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/doc?x=1");
  std::vector<std::string> names;
  for (const auto& [k, v] : reqs[0].headers) names.push_back(k);
  // An exact list: a header the client added by itself, such as Accept, would fail here.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent"}));

  auto b = get(server.url("/big"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->body, big);
}

TEST(Http, RedirectsAreFollowedWithinTheLimitAndOnlyToHttp) {
  HttpServer server;
  server.route("/end", Reply{200, {}, "done"});
  // /r0 leads to /end and /rN to /r(N-1), so /rN takes N+1 hops.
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
  // A limit of zero turns following off and is no error, unlike a limit of one that is exceeded.
  auto none = get(server.url("/r0"), {}, 0);    // no following: the 302 itself
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 302);
  EXPECT_EQ(none->header("Location"), "/end");

  EXPECT_FALSE(get(server.url("/to-file")));
  EXPECT_FALSE(get(server.url("/to-ftp")));
  EXPECT_FALSE(get("file:///etc/passwd"));
}

TEST(Http, ConnectionFailureNamesTheAddress) {
  std::string url;
  {
    HttpServer server;  // take a free port, then let it go
    url = server.url("/x");
  }
  auto r = get(url);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("error sending request for url (" + url + "): ", 0), 0u)
      << r.error().message();
}

TEST(Http, Utf8) {
  EXPECT_EQ(utf8_lossy("ok \xE2\x86\x92"), "ok \xE2\x86\x92");
  // The literal is split because "\xFFb" would be read as one longer hex escape.
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_lossy("\xE2\x86"), "\xEF\xBF\xBD");  // one cut-off sequence
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  std::string why;
  EXPECT_TRUE(utf8_valid("plain \xC3\xA9"));
  EXPECT_FALSE(utf8_valid("abc\xFF", &why));
  EXPECT_EQ(why, "invalid utf-8 sequence of 1 bytes from index 3");

  Response latin;
  latin.headers = {{"Content-Type", "text/plain; charset=ISO-8859-1"}};
  latin.body = "caf\xE9";
  EXPECT_EQ(latin.text(), "caf\xC3\xA9");
}

}  // namespace
}  // namespace vl::http
