// A tiny blocking HTTP/1.1 client for the server tests: one request per connection, headers kept
// in the order they arrived, every wait bounded.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vl::test {

// Look at error first: when it is set, status is still 0 and headers and body are empty, even if
// part of an answer had arrived.
struct HttpAnswer {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;
  std::string error;  // set when the exchange failed

  // Compares names without regard to case and returns the first match. Repeated headers can be
  // seen only in the headers list.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (boost::beast::iequals(n, boost::beast::string_view(name.data(), name.size()))) return v;
    return std::nullopt;
  }
  // The names of the headers, in order.
  std::vector<std::string> header_names() const {
    std::vector<std::string> out;
    for (const auto& h : headers) out.push_back(h.first);
    return out;
  }
};

using RequestHeaders = std::vector<std::pair<std::string, std::string>>;

// Sends one request on a connection of its own and reads the whole answer.
class HttpConnection {
 public:
  // A failed connect does not throw. Its message is kept in error_, so send() then returns false
  // and receive() reports it.
  explicit HttpConnection(uint16_t port) : stream_(io_) {
    stream_.expires_after(std::chrono::seconds(10));
    boost::beast::error_code ec;
    stream_.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
    if (ec) error_ = ec.message();
  }

  // Writes the request without reading the answer.
  bool send(const std::string& method, const std::string& target,
            const RequestHeaders& headers = {}) {
    namespace http = boost::beast::http;
    if (!error_.empty()) return false;
    http::request<http::empty_body> req;
    req.method_string(method);
    // Remembered for receive(), which cannot tell from the answer itself that no body will follow.
    head_ = method == "HEAD";
    req.target(target);
    req.version(11);
    req.set(http::field::host, "127.0.0.1");
    // Host replaces the default, because a request carries one. Other names are inserted, so a
    // name given twice is sent twice.
    for (const auto& [n, v] : headers) {
      if (boost::beast::iequals(n, "Host")) {
        req.set(http::field::host, v);
      } else {
        req.insert(n, v);
      }
    }
    boost::beast::error_code ec;
    stream_.expires_after(std::chrono::seconds(10));
    http::write(stream_, req, ec);
    // The error stays for good: once a write has failed, this connection sends and reads nothing
    // more.
    if (ec) error_ = ec.message();
    return !ec;
  }

  // Reads one answer to the last send(). The pair can be repeated on the same connection, as long
  // as each answer is read before the next request.
  HttpAnswer receive() {
    namespace http = boost::beast::http;
    HttpAnswer out;
    if (!error_.empty()) {
      out.error = error_;
      return out;
    }
    http::response_parser<http::string_body> parser;
    // A body above 64 MiB makes the read fail and comes back as an error.
    parser.body_limit(64 * 1024 * 1024);
    // An answer to HEAD may announce a length but has no body. Without this the parser would wait
    // for bytes that never come.
    if (head_) parser.skip(true);
    boost::beast::error_code ec;
    stream_.expires_after(std::chrono::seconds(20));
    http::read(stream_, buffer_, parser, ec);
    if (ec) {
      out.error = ec.message();
      return out;
    }
    auto& res = parser.get();
    out.status = res.result_int();
    for (const auto& f : res)
      out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    out.body = res.body();
    return out;
  }

  // For tests that read the socket themselves. Bytes that receive() has already taken into buffer_
  // do not show up here.
  boost::beast::tcp_stream& stream() { return stream_; }

 private:
  // Must be declared before stream_, which is built on it and has to be destroyed first.
  boost::asio::io_context io_;
  boost::beast::tcp_stream stream_;
  // Kept between calls, because a read can take in bytes beyond the current answer.
  boost::beast::flat_buffer buffer_;
  std::string error_;
  bool head_ = false;
};

inline HttpAnswer http_request(uint16_t port, const std::string& method, const std::string& target,
                               const RequestHeaders& headers = {}) {
  HttpConnection c(port);
  // The result can be ignored: a failure is kept in the connection and receive() returns it in
  // error.
  c.send(method, target, headers);
  return c.receive();
}

}  // namespace vl::test
