// A small HTTP client over libcurl: http and https only (also on redirects; an address without a
// scheme is refused, never guessed), a redirect limit, bounded waiting, the whole body in memory,
// and only the request headers the caller gives (plus Host and what the protocol itself needs;
// no Accept or Accept-Encoding of our own).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vl::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// How long one request may wait, so that a peer that accepts and then stops answering cannot
// hold its caller for ever.
struct Limits {
  // Establishing the connection (TCP and TLS).
  std::chrono::milliseconds connect{15000};
  // The request fails once fewer than `low_speed_bytes` per second arrived over the last
  // `low_speed_time` (whole seconds, at least 1), waiting for the answer included.
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{30};
  // The whole request, redirects included; none when absent.
  std::optional<std::chrono::milliseconds> total;

  // Downloads of any size: no whole-request limit.
  static Limits transfer() { return {}; }
  // Small documents (pages, release documents): at most 60 s in all.
  static Limits document() {
    Limits l;
    l.total = std::chrono::seconds(60);
    return l;
  }
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;  // sent when not empty
  // Redirects followed at most; 0 follows none (a 3xx answer is then returned as it is).
  long max_redirects = 10;
  Limits limits;
};

struct Response {
  long status = 0;
  // Headers of the final answer, names as sent, in order.
  Headers headers;
  std::string body;
  // The address of the final answer after redirects.
  std::string url;

  bool is_success() const { return status >= 200 && status <= 299; }
  // First header of that name (case-insensitive), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  // "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
  std::string status_line() const;
  // The body as text: decoded by the charset that Content-Type declares (bytes that do not
  // convert become U+FFFD), else as UTF-8 with invalid sequences replaced by U+FFFD.
  std::string text() const;
};

// The standard reason phrase, or "<unknown status code>".
std::string_view reason_phrase(long status);
// status + " " + reason_phrase(status).
std::string status_line(long status);

// Sends one request and reads the whole answer. A failure to connect, send or receive, a limit
// exceeded, a redirect beyond the limit or to a scheme other than http/https, and an address
// without a scheme or with another one, are errors whose message is the client's description
// (for example "error sending request for url (http://127.0.0.1:9/x): Couldn't connect to
// server").
Result<Response> send(const Request& request);

// GET `url` with `headers`.
Result<Response> get(const std::string& url, Headers headers = {}, long max_redirects = 10,
                     Limits limits = {});

// Equal ignoring ASCII case, as header names compare.
bool iequals(std::string_view a, std::string_view b);

}  // namespace vl::http
