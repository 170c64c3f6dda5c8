#include "src/video_server/session.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "base/utf8.h"
#include "src/video_server/body_pump.h"
#include "src/video_server/connections.h"
#include "src/video_server/handler.h"
#include "src/video_server/video_server.h"

namespace vl {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A connection waiting for (the rest of) a request is dropped after this long.
constexpr auto kRequestTimeout = std::chrono::seconds(60);
// After refusing a request, what the client still sends is read and dropped for at most this
// long before the connection closes, so that the answer is not lost to a reset.
constexpr auto kLingerTimeout = std::chrono::seconds(2);
constexpr size_t kHeaderLimit = 16 * 1024;
constexpr size_t kBodyLimit = 64 * 1024;

bool origin_admitted(std::string_view origin) {
  if (origin == kAppOrigin) return true;
#ifdef VL_DEV_BUILD
  if (origin == kDevServerOrigin) return true;
#endif
  return false;
}

std::string status_line(unsigned status) {
  auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
}

// True for 127.0.0.1, localhost and [::1], alone or with this server's port.
bool loopback_host(std::string_view host, uint16_t port) {
  const std::string with_port = ":" + std::to_string(port);
  if (host.ends_with(with_port)) host.remove_suffix(with_port.size());
  return host == "127.0.0.1" || host == "[::1]" ||
         beast::iequals(beast::string_view(host.data(), host.size()), "localhost");
}

Reply method_not_allowed() {
  Reply r = Reply::plain(405, "");
  r.headers.emplace_back("Allow", "GET,HEAD");
  return r;
}

// The answer to a request that could not be read, or none when there is nobody to answer (the
// peer left, or the connection timed out).
std::optional<unsigned> refusal_status(const beast::error_code& ec) {
  if (ec.category() != beast::error_code(bhttp::error::end_of_stream).category())
    return std::nullopt;
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) return std::nullopt;
  if (ec == bhttp::error::header_limit) return 431;
  if (ec == bhttp::error::body_limit) return 413;
  return 400;
}

}  // namespace

class Session : public ConnectionTable::Member, public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, uint16_t port, std::chrono::milliseconds stall_timeout,
          std::shared_ptr<ConnectionTable> table)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        pump_(socket_),
        port_(port),
        stall_timeout_(stall_timeout),
        table_(std::move(table)) {}
  ~Session() override { table_->release(*this); }

  bool start() {
    if (!table_->admit(*this)) return false;
    // Heads and bodies go out as soon as they are written.
    beast::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    // The body pump calls the system directly and must never block the event loop.
    socket_.native_non_blocking(true, ignored);
    timer_.expires_at(Clock::time_point::max());
    arm_timer();
    read_request();
    return true;
  }

 protected:
  void evict() override {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->close(); });
  }

 private:
  // ---- the one timer: a deadline per phase, and the pump's stall limit

  void set_deadline(Clock::time_point at) {
    deadline_ = at;
    // One wait is always in flight: moving the expiry aborts it, and a new one takes its place.
    // When none was aborted, the wait has already fired and its handler (to come) re-arms for
    // the new deadline.
    if (at < timer_.expiry() && timer_.expires_at(at) > 0) arm_timer();
  }

  void arm_timer() {
    timer_.async_wait([self = shared_from_this()](const beast::error_code& ec) {
      if (ec != asio::error::operation_aborted) self->on_timer();
    });
  }

  void on_timer() {
    if (closed_) return;
    // A streaming body may go on as long as the client keeps taking bytes.
    const Clock::time_point due =
        pump_.active() ? pump_.last_progress() + stall_timeout_ : deadline_;
    if (Clock::now() >= due) {
      close();
      return;
    }
    timer_.expires_at(due);
    arm_timer();
  }

  // ---- requests

  void read_request() {
    // Until the request's head is in, this connection may give its place to a newcomer.
    table_->set_idle(shared_from_this());
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    set_deadline(Clock::now() + kRequestTimeout);
    bhttp::async_read(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->on_request(ec); });
  }

  void on_request(beast::error_code ec) {
    if (!table_->set_busy(*this)) {
      close();
      return;
    }
    origin_.reset();
    if (ec) {
      if (auto status = refusal_status(ec)) {
        refuse(*status);
      } else {
        close();
      }
      return;
    }
    auto& req = parser_->get();
    keep_alive_ = req.keep_alive();
    head_request_ = req.method() == bhttp::verb::head;
    if (auto o = req.find(bhttp::field::origin); o != req.end()) origin_ = std::string(o->value());

    // Which Host the request names decides whether it is answered at all; with two of them
    // nobody can say which one a browser meant.
    if (req.count(bhttp::field::host) > 1) {
      refuse(400);
      return;
    }
    // A page whose host name has been rebound to 127.0.0.1 would count as same-origin and could
    // read any registered video. Only our own loopback names get an answer; anything else is
    // Misdirected Request, before any route runs. A request without Host comes from no browser.
    if (auto h = req.find(bhttp::field::host);
        h != req.end() && !loopback_host({h->value().data(), h->value().size()}, port_)) {
      send(Reply::plain(421, ""));
      return;
    }

    const auto raw_target = req.target();
    std::string_view target(raw_target.data(), raw_target.size());
    std::string_view path = target.substr(0, target.find('?'));
    const bool get_like = req.method() == bhttp::verb::get || head_request_;

    constexpr std::string_view kVideo = "/video/";
    const bool health = path == "/health";
    const bool video = path.starts_with(kVideo) && path.size() > kVideo.size() &&
                       path.find('/', kVideo.size()) == std::string_view::npos;
    if (!health && !video) {
      send(Reply::plain(404, ""));
      return;
    }
    if (req.method() == bhttp::verb::options) {
      // Preflight: the cross-origin layer answers it before the route's handler.
      Reply r;
      r.status = 200;
      send(std::move(r), /*preflight=*/true);
      return;
    }
    if (!get_like) {
      send(method_not_allowed());
      return;
    }
    if (health) {
      send(Reply::plain(200, "OK"));
      return;
    }
    std::string hash = percent_decode(path.substr(kVideo.size()));
    if (!utf8::is_valid(hash)) {
      send(Reply::plain(400, "Invalid URL: the path parameter is not valid UTF-8"));
      return;
    }
    std::optional<std::string> range;
    if (auto r = req.find(bhttp::field::range); r != req.end()) range = std::string(r->value());
    Reply reply = serve_video(hash, range);
    if (head_request_ || !reply.has_file || reply.file_length == 0) {
      send(std::move(reply));
      return;
    }
    // While the pump runs, the stall limit counts from the last byte that left.
    set_deadline(Clock::now() + stall_timeout_);
    pump_.start(shared_from_this(), build_head(reply, false), std::move(reply.file),
                reply.file_offset, reply.file_length, [this](bool ok) { finish(ok); });
  }

  // ---- replies

  // The head of `reply`: the handler's headers, then the server's, then the cross-origin
  // layer's. Reads only what on_request set for this request.
  std::string build_head(const Reply& reply, bool preflight) const {
    std::string head = status_line(reply.status);
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    if (!reply.has_file) {
      if (!reply.text.empty()) head += "Content-Type: text/plain; charset=utf-8\r\n";
      head += "Content-Length: " + std::to_string(reply.text.size()) + "\r\n";
    }
    const bool admitted = origin_ && origin_admitted(*origin_);
    if (admitted) head += "Access-Control-Allow-Origin: " + *origin_ + "\r\n";
    if (preflight) {
      head += "Access-Control-Allow-Methods: *\r\nAccess-Control-Allow-Headers: *\r\n";
    } else {
      head += "Access-Control-Expose-Headers: *\r\n";
    }
    head += "Vary: origin, access-control-request-method, access-control-request-headers\r\n";
    if (!keep_alive_) head += "Connection: close\r\n";
    head += "\r\n";
    return head;
  }

  // Writes a reply without a file body (or the head alone for HEAD).
  void send(Reply reply, bool preflight = false, bool linger = false) {
    std::string head = build_head(reply, preflight);
    if (!head_request_ && !reply.has_file) head += reply.text;
    head_text_ = std::move(head);
    set_deadline(Clock::now() + stall_timeout_);
    asio::async_write(socket_, asio::buffer(head_text_),
                      [self = shared_from_this(), linger](beast::error_code ec, size_t) {
                        self->head_text_.clear();
                        if (linger && !ec) {
                          self->linger_and_close();
                        } else {
                          self->finish(!ec);
                        }
                      });
  }

  // Answers a request that is not served with `status` and ends the connection.
  void refuse(unsigned status) {
    keep_alive_ = false;
    head_request_ = false;
    send(Reply::plain(status, ""), false, /*linger=*/true);
  }

  // Stops sending, then reads and drops what the client still sends (for a bounded time), so
  // that closing with unread data does not reset the connection under the refusal.
  void linger_and_close() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    set_deadline(Clock::now() + kLingerTimeout);
    buffer_.clear();
    drain();
  }

  void drain() {
    socket_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec) {
                                self->close();
                              } else {
                                self->drain();
                              }
                            });
  }

  void finish(bool ok) {
    if (!ok || !keep_alive_) {
      close();
      return;
    }
    read_request();
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    table_->release(*this);
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  BodyPump pump_;
  const uint16_t port_;  // the port the listener is bound to, for the Host check
  const std::chrono::milliseconds stall_timeout_;
  Clock::time_point deadline_ = Clock::time_point::max();
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  bool keep_alive_ = true;
  bool head_request_ = false;
  bool closed_ = false;
  std::optional<std::string> origin_;
  std::string head_text_;
  const std::shared_ptr<ConnectionTable> table_;
};

std::shared_ptr<Session> make_session(tcp::socket socket, uint16_t port,
                                      std::chrono::milliseconds stall_timeout,
                                      std::shared_ptr<ConnectionTable> table) {
  return std::make_shared<Session>(std::move(socket), port, stall_timeout, std::move(table));
}

bool try_start(const std::shared_ptr<Session>& session) { return session->start(); }

}  // namespace vl
