/*
 * Answers HTTP requests on a loopback port with replies set by the test, and keeps a log of what
 * was asked. One thread accepts connections and gives each its own thread, which reads a request,
 * logs it, finds its handler and writes the reply until the connection ends. Socket calls block,
 * so the io_context is not run. Routes, log, connection list and stop flag are shared between
 * these threads and the test under one mutex. The destructor stops the accept thread first and
 * then ends and joins the connection threads.
 */
#include "tests/fakes/http_server.h"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "base/http.h"

namespace vl::fakes {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Past this many entries the oldest are dropped, so requests() shows the latest 10000 at most.
constexpr size_t kLogLimit = 10000;

}  // namespace

// The first match wins when a header is repeated. No value means the header was absent, unlike a
// header with empty text.
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (http::iequals(k, name)) return v;
  return std::nullopt;
}

// "/a?x=1" gives "/a". Without a '?' find() returns npos and substr takes the whole target.
std::string LoggedRequest::path() const { return target.substr(0, target.find('?')); }

struct HttpServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread accept_thread;

  // Guards the members below. `port` needs no lock: it is set before the accept thread starts and
  // not changed after.
  std::mutex mu;
  bool stopping = false;
  std::map<std::string, Handler> routes;
  std::deque<LoggedRequest> log;
  // The socket is shared so that the destructor can shut it down while the thread is blocked on
  // it. Entries stay in the list until then, even when their thread has finished.
  struct Conn {
    std::shared_ptr<tcp::socket> socket;
    std::thread thread;
  };
  std::list<Conn> conns;

  // The full target is tried before the bare path, so a route for "/a?x=1" beats one for "/a". The
  // handler is copied under the lock and called outside it, so it may block or change routes
  // without stalling other connections.
  Reply answer(const LoggedRequest& req) {
    Handler h;
    {
      std::lock_guard lock(mu);
      auto it = routes.find(req.target);
      if (it == routes.end()) it = routes.find(req.path());
      if (it != routes.end()) h = it->second;
    }
    if (!h) return Reply{404, {{"Content-Type", "text/plain"}}, "not found"};
    return h(req);
  }

  void serve(std::shared_ptr<tcp::socket> socket) {
    // Kept across requests, as a read may already take in bytes of the next one. The parser is
    // made anew because it handles a single message.
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      // A body over 1 MiB makes the read fail: the connection ends with no reply and no log entry.
      parser.body_limit(1024 * 1024);
      beast::error_code ec;
      bhttp::read(*socket, buffer, parser, ec);
      if (ec) break;
      auto& msg = parser.get();
      LoggedRequest req;
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      for (const auto& f : msg) req.headers.emplace_back(f.name_string(), f.value());
      req.body = msg.body();
      {
        std::lock_guard lock(mu);
        // Logged before the handler, delay or hold, so a test can see the request while its reply
        // is still pending.
        log.push_back(req);
        while (log.size() > kLogLimit) log.pop_front();
      }
      Reply reply = answer(req);
      if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
      bhttp::response<bhttp::string_body> res;
      res.version(msg.version());
      res.result(static_cast<unsigned>(reply.status));
      bool has_length = false;
      for (const auto& [k, v] : reply.headers) {
        if (http::iequals(k, "Content-Length")) has_length = true;
        // insert() adds and does not replace, so a reply can carry the same header several times.
        res.insert(k, v);
      }
      res.body() = std::move(reply.body);
      // A Content-Length given by the reply stands, even if it differs from the body's size.
      if (!has_length) res.content_length(res.body().size());
      res.keep_alive(msg.keep_alive());
      // Tested before `hold`, so a HEAD request does not call it. The length still describes the
      // body that is left out.
      if (req.method == "HEAD") {
        bhttp::response_serializer<bhttp::string_body> sr(res);
        sr.split(true);
        bhttp::write_header(*socket, sr, ec);
      } else if (reply.hold) {
        bhttp::response_serializer<bhttp::string_body> sr(res);
        sr.split(true);
        bhttp::write_header(*socket, sr, ec);
        const std::string& body = res.body();
        // With hold_after 4 and a body of 10 bytes, 4 go out, hold() runs, then 6 follow. A larger
        // hold_after is cut to the body's size.
        const std::size_t first = std::min(reply.hold_after, body.size());
        if (!ec) asio::write(*socket, asio::buffer(body.data(), first), ec);
        // Called even after a failed write, so a test that waits for this point is not left
        // hanging.
        reply.hold();
        if (!ec) asio::write(*socket, asio::buffer(body.data() + first, body.size() - first), ec);
      } else {
        bhttp::write(*socket, res, ec);
      }
      if (ec || !msg.keep_alive()) break;
    }
    beast::error_code ignored;
    // The connection list still holds the socket, so without this the client would not see the end
    // until the server is destroyed.
    socket->shutdown(tcp::socket::shutdown_both, ignored);
  }

  void accept_loop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io);
      beast::error_code ec;
      acceptor.accept(*socket, ec);
      // Taken after the blocking accept, and held while the flag is checked and the connection
      // added, so none is added once stopping is set.
      std::lock_guard lock(mu);
      if (stopping) return;
      if (ec) continue;
      conns.push_back({socket, std::thread([this, socket] { serve(socket); })});
    }
  }
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
  // Port 0 lets the system pick a free one, which is read back after the bind. Listening starts
  // before the constructor returns, so clients can connect at once.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

HttpServer::~HttpServer() {
  {
    std::lock_guard lock(impl_->mu);
    // Must come before the connection below; otherwise the loop would serve that one as a client,
    // block in accept again, and the join would not return.
    impl_->stopping = true;
  }
  // Wake the blocking accept with a connection of our own, then close everything.
  {
    beast::error_code ec;
    tcp::socket poke(impl_->io);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), impl_->port), ec);
    impl_->accept_thread.join();
  }
  beast::error_code ec;
  impl_->acceptor.close(ec);
  std::list<Impl::Conn> conns;
  {
    std::lock_guard lock(impl_->mu);
    // Taken out under the lock but joined without it, because serve() needs the same mutex to log
    // and to find routes.
    conns.swap(impl_->conns);
  }
  for (auto& c : conns) {
    // Makes a blocked read return, so that the join can end. A thread inside a delay, handler or
    // hold() finishes that first, so those must return.
    c.socket->shutdown(tcp::socket::shutdown_both, ec);
    if (c.thread.joinable()) c.thread.join();
  }
}

std::uint16_t HttpServer::port() const { return impl_->port; }

std::string HttpServer::origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::string HttpServer::url(std::string_view target) const {
  return origin() + std::string(target);
}

void HttpServer::route(std::string target, Reply reply) {
  // Each request gets its own copy, since serve() moves the body out of the reply.
  route(std::move(target), [reply](const LoggedRequest&) { return reply; });
}

void HttpServer::route(std::string target, Handler handler) {
  std::lock_guard lock(impl_->mu);
  // Replaces an earlier route for the target. A request already being answered keeps the handler
  // it copied.
  impl_->routes[std::move(target)] = std::move(handler);
}

void HttpServer::redirect(std::string target, std::string location, int status) {
  route(std::move(target), Reply{status, {{"Location", std::move(location)}}, ""});
}

void HttpServer::unroute(const std::string& target) {
  std::lock_guard lock(impl_->mu);
  impl_->routes.erase(target);
}

std::vector<LoggedRequest> HttpServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->log.begin(), impl_->log.end()};
}

// Compares without the query, so "/a" also finds "/a?x=1", while a `path` that contains a '?'
// finds nothing.
std::vector<LoggedRequest> HttpServer::requests_to(std::string_view path) const {
  std::vector<LoggedRequest> out;
  for (auto& r : requests())
    if (r.path() == path) out.push_back(r);
  return out;
}

void HttpServer::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

}  // namespace vl::fakes
