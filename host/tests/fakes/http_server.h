// A loopback HTTP/1.1 server for tests: binds 127.0.0.1 on a free port, answers the routes a
// test registers and logs every request.
//
//   vl::fakes::HttpServer server;                       // listening once constructed
//   server.route("/repos/yt-dlp/yt-dlp/releases/latest", {200, {}, R"({"tag_name":"v1"})"});
//   server.redirect("/old", "/new");                    // 302 with Location
//   server.route("/slow", [](const auto& req) { return vl::fakes::Reply{200, {}, req.body}; });
//   std::string base = server.origin();                 // "http://127.0.0.1:PORT"
//   auto log = server.requests();                       // method, target, headers, body
//
// Matching: the exact target (path and query) first, then the path without its query; anything
// else answers 404 with the body "not found". Routes may be added or replaced at any time.
// Bounds: request head and body sizes are Beast's defaults (8 KiB head, 1 MiB body), the log
// keeps the latest 10000 requests, each connection is served by its own thread, and the
// destructor closes every connection and joins every thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl::fakes {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  int status = 200;
  // Sent as given; Content-Length is added unless `headers` sets it. No Date or Last-Modified
  // is added.
  HeaderList headers;
  std::string body;
  // Waits this long before answering (for overlapping calls).
  std::chrono::milliseconds delay{0};
  // When set, a transfer held part way: the head and the first `hold_after` bytes of the body
  // are sent, then `hold` is called (on the connection's thread; it may block, and must return
  // before the server is destroyed), then the rest.
  std::size_t hold_after = 0;
  std::function<void()> hold;
};

struct LoggedRequest {
  std::string method;  // "GET"
  std::string target;  // path and query, as sent
  HeaderList headers;  // in order, names as sent
  std::string body;
  // First header of that name (case-insensitive), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  std::string path() const;  // target without its query
};

class HttpServer {
 public:
  using Handler = std::function<Reply(const LoggedRequest&)>;

  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT"
  std::string origin() const;
  // origin() + target
  std::string url(std::string_view target) const;

  void route(std::string target, Reply reply);
  void route(std::string target, Handler handler);
  // Answers `status` with Location: `location` (a target on this server or a full address).
  void redirect(std::string target, std::string location, int status = 302);
  // Removes a route; the target then answers 404.
  void unroute(const std::string& target);

  std::vector<LoggedRequest> requests() const;
  // Requests whose path (query ignored) equals `path`.
  std::vector<LoggedRequest> requests_to(std::string_view path) const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vl::fakes
