#include "src/video_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/text_hash.h"
#include "base/utf8.h"
#include "framework/core/assets.h"
#include "src/fair_rwlock.h"

namespace vl {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// ---------------------------------------------------------------------------------------------
// Registry

struct VideoStore {
  FairRwLock lock;
  std::unordered_map<std::string, std::filesystem::path> paths;
};

// Created on first use, lives until the process ends.
VideoStore& video_store() {
  static VideoStore* store = new VideoStore();  // never destroyed: requests may outlive main
  return *store;
}

// ---------------------------------------------------------------------------------------------
// Log forms

// Lower-case hexadecimal without leading zeros.
std::string hex_lower(uint32_t v) {
  char buf[8];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, 16).ptr);
}

bool printable(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp <= 0x9F) return false;
  // Line and paragraph separators, bidirectional controls, BOM: they would garble a log line.
  if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
  if ((cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
      (cp >= 0x2066 && cp <= 0x2069))
    return false;
  return true;
}

std::string hex2(unsigned char b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return {kDigits[b >> 4], kDigits[b & 0xF]};
}

// A header value in quoted form: quotes escaped, bytes outside visible ASCII (tab aside) as \xNN.
std::string quote_header(std::string_view v) {
  std::string out = "\"";
  for (char ch : v) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"') {
      out += "\\\"";
    } else if ((c >= 0x20 && c < 0x7F) || c == '\t') {
      out += ch;
    } else {
      out += "\\x";
      out += hex_lower(c);
    }
  }
  out += '"';
  return out;
}

// An operating-system error in diagnostic form: its code, its kind and the system's text.
std::string os_error_diagnostic(int err) {
  std::string_view kind = "Other";
  switch (err) {
    case ENOENT:
      kind = "NotFound";
      break;
    case EACCES:
    case EPERM:
      kind = "PermissionDenied";
      break;
    case EISDIR:
      kind = "IsADirectory";
      break;
    case ENOTDIR:
      kind = "NotADirectory";
      break;
    case EINTR:
      kind = "Interrupted";
      break;
    case EINVAL:
      kind = "InvalidInput";
      break;
    case EMFILE:
    case ENFILE:
      kind = "TooManyOpenFiles";
      break;
    case ELOOP:
      kind = "FilesystemLoop";
      break;
    case ENAMETOOLONG:
      kind = "InvalidFilename";
      break;
    case ENOMEM:
      kind = "OutOfMemory";
      break;
    case EIO:
      kind = "Io";
      break;
    default:
      break;
  }
  return "Os { code: " + std::to_string(err) + ", kind: " + std::string(kind) + ", message: \"" +
         std::strerror(err) + "\" }";
}

// ---------------------------------------------------------------------------------------------
// Files

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// The file is read in pieces of at most this many bytes.
constexpr size_t kReadChunk = 4096;
// Pieces gathered into one socket write; one such buffer per streaming connection.
constexpr size_t kChunksPerWrite = 128;
constexpr size_t kWriteBuffer = kReadChunk * kChunksPerWrite;

// Reads up to `want` bytes into `buf` in chunks of at most kReadChunk. Returns the bytes read;
// `err` is set when a read failed (0 with fewer bytes means the file ended early).
size_t read_chunks(int fd, char* buf, size_t want, int& err) {
  err = 0;
  size_t got = 0;
  while (got < want) {
    size_t n = std::min(kReadChunk, want - got);
    ssize_t r = ::read(fd, buf + got, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

// ---------------------------------------------------------------------------------------------
// The handler of "/video/:path_hash"

using Headers = std::vector<std::pair<std::string, std::string>>;

// What a handler answers: a status, its own headers in order, and a text body or a file body.
struct Reply {
  unsigned status = 200;
  Headers headers;
  std::string text;  // a non-empty one gets the server's text content type
  Fd file;           // open at the first byte to send
  uint64_t file_length = 0;
  bool has_file = false;

  static Reply plain(unsigned status, std::string text) {
    Reply r;
    r.status = status;
    r.text = std::move(text);
    return r;
  }
};

Reply serve_video(const std::string& path_hash, const std::optional<std::string>& range_header) {
  log::out_line("Video request for hash: " + path_hash);
  VideoStore& store = video_store();
  // Held until the reply is built; never while the body streams.
  FairRwLock::ReadGuard hold(store.lock);

  auto it = store.paths.find(path_hash);
  if (it == store.paths.end()) {
    log::out_line("Video not found in store for hash: " + path_hash);
    return Reply::plain(404, "Video not found");
  }
  const std::filesystem::path path = it->second;
  const std::string quoted = quote_path(path);
  log::out_line("Found video path: " + quoted);

  // Any failure to read the file's metadata counts as a missing file.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    log::out_line("File does not exist: " + quoted);
    return Reply::plain(404, "File not found");
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  log::out_line("File size: " + std::to_string(size) + " bytes");

  const std::string content_type(video_content_type(path));
  log::out_line("Content-Type: " + content_type);

  std::optional<ByteRange> range;
  if (!range_header) {
    log::out_line("No range header, serving full file");
  } else {
    const std::string& value = *range_header;
    log::out_line("Range header: " + quote_header(value));
    bool text = true;
    for (char ch : value) {
      auto c = static_cast<unsigned char>(ch);
      if ((c < 0x20 || c > 0x7E) && c != '\t') text = false;
    }
    if (text) {
      log::out_line("Parsing range: " + value);
      range = parse_range(value, size);
      if (range) {
        log::out_line("Serving range: " + std::to_string(range->start) + "-" +
                      std::to_string(range->end));
      } else {
        log::out_line("Failed to parse range: " + value);
      }
    }
  }

  auto open_file = [&](Reply& failed) -> Fd {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      log::out_line("Failed to open file: " + os_error_diagnostic(errno));
      failed = Reply::plain(500, "Failed to open file");
    }
    return Fd(fd);
  };

  Reply reply;
  if (range) {
    Fd fd = open_file(reply);
    if (fd.get() < 0) return reply;
    if (::lseek(fd.get(), static_cast<off_t>(range->start), SEEK_SET) < 0) {
      log::out_line("Failed to seek file: " + os_error_diagnostic(errno));
      return Reply::plain(500, "Failed to seek file");
    }
    const uint64_t length = range->end - range->start + 1;
    const std::string content_range = "bytes " + std::to_string(range->start) + "-" +
                                      std::to_string(range->end) + "/" + std::to_string(size);
    log::out_line("Content-Range: " + content_range);
    log::out_line("Content-Length: " + std::to_string(length));
    reply.status = 206;
    reply.headers = {{"Content-Type", content_type},
                     {"Content-Length", std::to_string(length)},
                     {"Content-Range", content_range},
                     {"Accept-Ranges", "bytes"},
                     {"Cache-Control", "no-cache"}};
    reply.file = std::move(fd);
    reply.file_length = length;
    reply.has_file = true;
    return reply;
  }

  log::out_line("Serving full file (no range requested)");
  Fd fd = open_file(reply);
  if (fd.get() < 0) return reply;
  log::out_line("Sending full file response, size: " + std::to_string(size));
  reply.status = 200;
  reply.headers = {{"Content-Type", content_type},
                   {"Content-Length", std::to_string(size)},
                   {"Accept-Ranges", "bytes"},
                   {"Cache-Control", "no-cache"}};
  reply.file = std::move(fd);
  reply.file_length = size;
  reply.has_file = true;
  return reply;
}

// ---------------------------------------------------------------------------------------------
// Routing and the cross-origin layer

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

// ---------------------------------------------------------------------------------------------
// One connection

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Runtime* runtime, uint16_t port,
          std::chrono::milliseconds stall_timeout)
      : stream_(std::move(socket)), runtime_(runtime), port_(port), stall_timeout_(stall_timeout) {}

  void start() {
    // Heads and bodies go out as soon as they are written.
    beast::error_code ignored;
    stream_.socket().set_option(tcp::no_delay(true), ignored);
    read_request();
  }

 private:
  void read_request() {
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(64 * 1024);
    // An idle keep-alive connection is dropped after a while; a streaming body never is.
    stream_.expires_after(std::chrono::seconds(60));
    bhttp::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->on_request(ec); });
  }

  void on_request(beast::error_code ec) {
    if (ec) {
      close();
      return;
    }
    stream_.expires_never();
    auto& req = parser_->get();
    keep_alive_ = req.keep_alive();
    head_request_ = req.method() == bhttp::verb::head;
    origin_.reset();
    if (auto o = req.find(bhttp::field::origin); o != req.end()) origin_ = std::string(o->value());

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
    serve_on_worker(std::move(hash), std::move(range));
  }

  // True for 127.0.0.1, localhost and [::1], alone or with this server's port.
  static bool loopback_host(std::string_view host, uint16_t port) {
    const std::string with_port = ":" + std::to_string(port);
    if (host.ends_with(with_port)) host.remove_suffix(with_port.size());
    return host == "127.0.0.1" || host == "[::1]" ||
           beast::iequals(beast::string_view(host.data(), host.size()), "localhost");
  }

  static Reply method_not_allowed() {
    Reply r = Reply::plain(405, "");
    r.headers.emplace_back("Allow", "GET,HEAD");
    return r;
  }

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

  // A reply whose body is file bytes to stream (not a HEAD answer, not empty).
  bool streams(const Reply& reply) const {
    return !head_request_ && reply.has_file && reply.file_length > 0;
  }

  // Writes `reply` from the connection's strand; file bodies are streamed by serve_on_worker.
  void send(Reply reply, bool preflight = false) {
    std::string head = build_head(reply, preflight);
    if (!head_request_ && !reply.has_file) head += reply.text;
    head_text_ = std::move(head);
    stream_.expires_after(stall_timeout_);
    asio::async_write(stream_, asio::buffer(head_text_),
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        self->head_text_.clear();
                        self->finish(!ec);
                      });
  }

  // Serves a video request on a blocking worker; a file body is streamed from there at once.
  void serve_on_worker(std::string hash, std::optional<std::string> range) {
    auto self = shared_from_this();
    runtime_->spawn_blocking([self, hash = std::move(hash), range = std::move(range)] {
      Reply reply = serve_video(hash, range);
      if (self->streams(reply)) {
        self->stream_now(self->build_head(reply, false), std::move(reply.file), reply.file_length);
        return;
      }
      auto shared = std::make_shared<Reply>(std::move(reply));
      asio::post(self->stream_.get_executor(), [self, shared] { self->send(std::move(*shared)); });
    });
  }

  // On a blocking worker: streams the body, closes the file, then hands the connection back
  // to its strand for the next request. Chunks of the file are gathered into one buffer and
  // written straight to the socket, so a streaming connection holds one buffer whatever the file
  // size and costs no thread hop per buffer.
  void stream_now(const std::string& head, Fd file, uint64_t length) {
    const bool ok = pump(head, file.get(), length);
    file.reset();
    asio::post(stream_.get_executor(), [self = shared_from_this(), ok] {
      if (ok) {
        self->finish(true);
      } else {
        self->close();
      }
    });
  }

  // Runs on a blocking worker while no other operation is pending on the socket.
  bool pump(const std::string& head, int fd, uint64_t length) {
    if (body_.empty()) body_.resize(kWriteBuffer);
    const int sock = stream_.socket().native_handle();
    bool head_sent = false;
    while (length > 0) {
      if (runtime_->io().stopped()) return false;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(length, kWriteBuffer));
      int err = 0;
      const size_t got = read_chunks(fd, body_.data(), want, err);
      if (!send_all(sock, head_sent ? std::string_view() : head, {body_.data(), got})) return false;
      head_sent = true;
      length -= got;
      // A failed read or a file shorter than announced ends the response early.
      if (got < want) return false;
    }
    return true;
  }

  // Writes both pieces, waiting while the socket is full. False when the peer is gone, when it
  // has taken nothing for stall_timeout_ (a paused player would pin this worker otherwise; it
  // asks again with a range when it resumes), or when the runtime stops.
  bool send_all(int sock, std::string_view a, std::string_view b) {
    using Clock = std::chrono::steady_clock;
    auto last_progress = Clock::now();
    iovec iov[2] = {{const_cast<char*>(a.data()), a.size()},
                    {const_cast<char*>(b.data()), b.size()}};
    int first = 0;
    while (first < 2) {
      if (iov[first].iov_len == 0) {
        ++first;
        continue;
      }
      msghdr msg{};
      msg.msg_iov = iov + first;
      msg.msg_iovlen = static_cast<size_t>(2 - first);
      const ssize_t n = ::sendmsg(sock, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            stall_timeout_ - (Clock::now() - last_progress));
        if (left.count() <= 0) return false;
        pollfd p{sock, POLLOUT, 0};
        // Wakes now and then to notice a runtime that stops.
        const int wait_ms = static_cast<int>(std::min<int64_t>(left.count(), 500));
        if (::poll(&p, 1, wait_ms) < 0 && errno != EINTR) return false;
        if (runtime_->io().stopped()) return false;
        continue;
      }
      last_progress = Clock::now();
      size_t left = static_cast<size_t>(n);
      while (first < 2 && left >= iov[first].iov_len) {
        left -= iov[first].iov_len;
        iov[first].iov_len = 0;
        ++first;
      }
      if (first < 2) {
        iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
        iov[first].iov_len -= left;
      }
    }
    return true;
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
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  Runtime* runtime_;
  const uint16_t port_;  // the port the listener is bound to, for the Host check
  const std::chrono::milliseconds stall_timeout_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  bool keep_alive_ = true;
  bool head_request_ = false;
  bool closed_ = false;
  std::optional<std::string> origin_;
  std::string head_text_;
  std::vector<char> body_;  // one per connection, reused by every streamed body
};

// ---------------------------------------------------------------------------------------------
// The listener

std::string os_error_text(const beast::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

void report_failure(const beast::error_code& ec) {
  log::error_line("Failed to start video server: " + os_error_text(ec));
}

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(Runtime* runtime, std::chrono::milliseconds stall_timeout)
      : runtime_(runtime),
        stall_timeout_(stall_timeout),
        acceptor_(runtime->io()),
        retry_(runtime->io()) {}

  // Binds 127.0.0.1:port; the bound port or the error.
  beast::error_code bind(uint16_t port) {
    beast::error_code ec;
    tcp::endpoint ep(asio::ip::address_v4::loopback(), port);
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    return ec;
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

  void accept() {
    acceptor_.async_accept(asio::make_strand(runtime_->io()),
                           [self = shared_from_this()](beast::error_code ec, tcp::socket s) {
                             self->on_accept(ec, std::move(s));
                           });
  }

 private:
  void on_accept(beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      std::make_shared<Session>(std::move(socket), runtime_, port(), stall_timeout_)->start();
      accept();
      return;
    }
    const int v = ec.value();
    if (ec.category() == boost::system::system_category() &&
        (v == ECONNABORTED || v == EPROTO || v == EINTR)) {
      accept();
      return;
    }
    if (ec.category() == boost::system::system_category() &&
        (v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM)) {
      // Out of descriptors or memory for a moment: wait rather than end the server.
      retry_.expires_after(std::chrono::milliseconds(100));
      retry_.async_wait([self = shared_from_this()](beast::error_code wec) {
        if (!wec) self->accept();
      });
      return;
    }
    report_failure(ec);
  }

  Runtime* runtime_;
  const std::chrono::milliseconds stall_timeout_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
};

Result<uint16_t> bind_and_serve(Runtime* runtime, uint16_t port,
                                std::chrono::milliseconds stall_timeout) {
  auto listener = std::make_shared<Listener>(runtime, stall_timeout);
  if (auto ec = listener->bind(port)) {
    report_failure(ec);
    return Error(os_error_text(ec));
  }
  const uint16_t bound = listener->port();
  log::out_line("Video server started on port " + std::to_string(bound));
  listener->accept();
  return bound;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public functions

void start_video_server(const AppHandle& app, uint16_t port) {
  Runtime* runtime = &app.runtime();
  asio::post(runtime->io(),
             [runtime, port] { (void)bind_and_serve(runtime, port, kVideoSendStallTimeout); });
}

Result<uint16_t> start_video_server_bound(const AppHandle& app, uint16_t port,
                                          std::chrono::milliseconds stall_timeout) {
  return bind_and_serve(&app.runtime(), port, stall_timeout);
}

std::optional<ByteRange> parse_range(std::string_view value, uint64_t size) {
  constexpr std::string_view kPrefix = "bytes=";
  if (!value.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = value.substr(kPrefix.size());
  const size_t dash = rest.find('-');
  if (dash == std::string_view::npos || rest.find('-', dash + 1) != std::string_view::npos)
    return std::nullopt;
  const std::string_view first = rest.substr(0, dash);
  const std::string_view second = rest.substr(dash + 1);

  auto number = [](std::string_view s) -> std::optional<uint64_t> {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      const uint64_t d = static_cast<uint64_t>(c - '0');
      if (v > (UINT64_MAX - d) / 10) return std::nullopt;
      v = v * 10 + d;
    }
    return v;
  };

  if (first.empty()) {
    auto n = number(second);
    if (!n || *n == 0 || *n > size) return std::nullopt;
    return ByteRange{size - *n, size - 1};
  }
  auto start = number(first);
  if (!start || *start >= size) return std::nullopt;
  uint64_t end = size - 1;
  if (!second.empty()) {
    auto e = number(second);
    if (!e) return std::nullopt;
    if (*e < size) end = *e;
  }
  if (end < *start) return std::nullopt;
  return ByteRange{*start, end};
}

std::string video_path_hash(const std::filesystem::path& canonical) {
  return text_hash_hex(utf8::to_valid_lossy(canonical.native()));
}

std::string register_video(const std::filesystem::path& canonical) {
  const std::string hash = video_path_hash(canonical);
  log::out_line("Registering video path: " + hash + " -> " + quote_path(canonical));
  VideoStore& store = video_store();
  {
    FairRwLock::WriteGuard hold(store.lock);
    store.paths.insert_or_assign(hash, canonical);
  }
  return "http://localhost:" + std::to_string(kVideoServerPort) + "/video/" + hash;
}

std::optional<std::filesystem::path> registered_video(std::string_view path_hash) {
  VideoStore& store = video_store();
  FairRwLock::ReadGuard hold(store.lock);
  auto it = store.paths.find(std::string(path_hash));
  if (it == store.paths.end()) return std::nullopt;
  return it->second;
}

std::string_view video_content_type(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "video/mp4";
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "webm") return "video/webm";
  if (ext == "m4v") return "video/x-m4v";
  if (ext == "mov") return "video/quicktime";
  return "video/mp4";
}

std::string quote_path(const std::filesystem::path& path) {
  const std::string& s = path.native();
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const size_t at = i;
    const std::optional<char32_t> c = utf8::decode_next(s, &i);
    if (!c) {
      for (size_t k = at; k < i; ++k) out += "\\x" + hex2(static_cast<unsigned char>(s[k]));
      continue;
    }
    const char32_t cp = *c;
    switch (cp) {
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\'':
        out += "\\'";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    if (!printable(cp)) {
      out += "\\u{" + hex_lower(cp) + "}";
    } else {
      out.append(s, at, i - at);
    }
  }
  out += '"';
  return out;
}

}  // namespace vl
