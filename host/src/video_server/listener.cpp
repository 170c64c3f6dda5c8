// The server task: binds both loopback addresses, prints its start-up line and accepts
// connections for the life of the runtime.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <memory>
#include <string>

#include "base/log.h"
#include "base/system.h"
#include "framework/core/runtime.h"
#include "src/video_server/connections.h"
#include "src/video_server/server_port.h"
#include "src/video_server/session.h"
#include "src/video_server/video_server.h"

namespace vl {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

void report_failure(const error_code& ec) {
  log::error_line("Failed to start video server: " + os_error_text(ec.value()));
}

// Accepts on one address and hands each connection a session on a strand of its own.
class Acceptor : public std::enable_shared_from_this<Acceptor> {
 public:
  Acceptor(Runtime* runtime, std::chrono::milliseconds stall_timeout,
           std::shared_ptr<ConnectionTable> table)
      : runtime_(runtime),
        stall_timeout_(stall_timeout),
        table_(std::move(table)),
        acceptor_(runtime->io()),
        retry_(runtime->io()) {}

  error_code bind(const tcp::endpoint& ep) {
    error_code ec;
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    // The IPv6 socket takes ::1 alone; 127.0.0.1 has its own.
    if (!ec && ep.address().is_v6()) acceptor_.set_option(asio::ip::v6_only(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      error_code ignored;
      acceptor_.close(ignored);
    }
    return ec;
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  void set_port(uint16_t port) { port_ = port; }

  void accept() {
    acceptor_.async_accept(asio::make_strand(runtime_->io()),
                           [self = shared_from_this()](error_code ec, tcp::socket s) {
                             self->on_accept(ec, std::move(s));
                           });
  }

 private:
  void on_accept(error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      serve(make_session(std::move(socket), port_, stall_timeout_, table_));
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
      retry_.async_wait([self = shared_from_this()](error_code wec) {
        if (!wec) self->accept();
      });
      return;
    }
    report_failure(ec);
  }

  // Serves `session`, then accepts the next one. While every place is taken by a busy
  // connection, the session waits, and later clients wait in the listen queue.
  void serve(std::shared_ptr<Session> session) {
    if (try_start(session)) {
      accept();
      return;
    }
    retry_.expires_after(std::chrono::milliseconds(50));
    retry_.async_wait([self = shared_from_this(), session](error_code ec) {
      if (!ec) self->serve(session);
    });
  }

  Runtime* runtime_;
  const std::chrono::milliseconds stall_timeout_;
  const std::shared_ptr<ConnectionTable> table_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  uint16_t port_ = 0;
};

// ::1 cannot be bound where the system has no IPv6 at all; nobody else can take it there either.
bool ipv6_missing(const error_code& ec) {
  return ec == asio::error::address_family_not_supported ||
         ec == boost::system::errc::address_not_available;
}

// Binds `port` on 127.0.0.1 and on ::1, so that "localhost" reaches this server whichever address
// a client tries first and no other program can take either address beside it. Port 0 takes a
// free port on 127.0.0.1 and the same one on ::1 (another, when that one is taken there).
Result<uint16_t> bind_and_serve(Runtime* runtime, uint16_t port,
                                const VideoServerOptions& options) {
  // One count of connections for both addresses, taken under the descriptor limit in force now
  // (the application raises it at start).
  size_t cap = options.max_connections;
  if (cap == 0) {
    auto limit = sys::open_file_limit();
    cap = connection_cap(limit ? *limit : 1024);
  }
  auto table = std::make_shared<ConnectionTable>(cap);
  const auto stall_timeout = options.stall_timeout;
  error_code ec;
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto v4 = std::make_shared<Acceptor>(runtime, stall_timeout, table);
    ec = v4->bind({asio::ip::address_v4::loopback(), port});
    if (ec) break;
    const uint16_t bound = v4->port();
    auto v6 = std::make_shared<Acceptor>(runtime, stall_timeout, table);
    ec = v6->bind({asio::ip::address_v6::loopback(), bound});
    if (ec && ipv6_missing(ec)) {
      v6.reset();
      ec.clear();
    }
    if (!ec) {
      log::out_line("Video server started on port " + std::to_string(bound));
      for (auto& a : {v4, v6}) {
        if (!a) continue;
        a->set_port(bound);
        a->accept();
      }
      return bound;
    }
    if (port != 0 || ec != asio::error::address_in_use) break;
  }
  report_failure(ec);
  return Error(os_error_text(ec.value()));
}

std::shared_ptr<VideoServerPort> register_port(const AppHandle& app, uint16_t port) {
  auto state = std::make_shared<VideoServerPort>(port);
  app.manage(state);
  return state;
}

}  // namespace

void start_video_server(const AppHandle& app, uint16_t port) {
  Runtime* runtime = &app.runtime();
  auto state = register_port(app, port);
  asio::post(runtime->io(), [runtime, port, state] {
    auto bound = bind_and_serve(runtime, port, VideoServerOptions{});
    state->settle(bound.ok() ? std::optional<uint16_t>(*bound) : std::nullopt);
  });
}

Result<uint16_t> start_video_server_bound(const AppHandle& app, uint16_t port,
                                          const VideoServerOptions& options) {
  auto state = register_port(app, port);
  auto bound = bind_and_serve(&app.runtime(), port, options);
  state->settle(bound.ok() ? std::optional<uint16_t>(*bound) : std::nullopt);
  return bound;
}

}  // namespace vl
