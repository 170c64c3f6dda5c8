/*
 * Performs one blocking HTTP request through libcurl and hands back the final answer or an Error.
 * send() checks the address, builds a curl handle and header list, and runs the transfer while
 * on_body and on_header fill a Collect on its stack; the collected parts then move into the
 * Response. get() is a thin front for it. An answer such as 404 still counts as a successful
 * Result, so callers look at the status themselves. text() decodes the body afterwards, through
 * iconv when Content-Type names a charset other than UTF-8.
 */
#include "base/http.h"

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <vector>

#include "base/utf8.h"

namespace vl::http {
namespace {

// The result is a view into `s`, so it lives no longer than the caller's buffer. CR and LF are cut
// at the back because curl delivers header lines with their line ending.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// What the two callbacks gather during one transfer. curl holds a bare pointer to it, so it must
// outlive curl_easy_perform.
struct Collect {
  std::string body;
  Headers headers;
};

// Returning any count other than the one offered would make curl abort the transfer with a write
// error.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  static_cast<Collect*>(user)->body.append(data, size * n);
  return size * n;
}

// curl calls this once per complete header line, the status line and the closing blank line
// included; the blank one has no colon and is dropped.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* c = static_cast<Collect*>(user);
  std::string_view line(data, size * n);
  // Each answer of a redirect chain starts with its status line: keep the last answer's only.
  if (line.substr(0, 5) == "HTTP/") {
    c->headers.clear();
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    c->headers.emplace_back(std::string(trim(line.substr(0, colon))),
                            std::string(trim(line.substr(colon + 1))));
  }
  return size * n;
}

// libcurl guesses "http://" for an address without a scheme; parse it strictly first so that
// such an address fails instead of going out in plain text. Another scheme is left to the
// protocol list, which refuses it.
std::optional<std::string> address_fault(const std::string& url) {
  constexpr std::string_view kNoScheme = "URL has no scheme (http or https)";
  // Catches "example.com/x" and "localhost:80/x" before curl sees them.
  if (url.find("://") == std::string::npos) return std::string(kNoScheme);
  CURLU* u = curl_url();
  if (!u) return std::string("out of memory");
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(u);
  if (rc == CURLUE_OK) return std::nullopt;
  if (rc == CURLUE_BAD_SCHEME || rc == CURLUE_NO_SCHEME) return std::string(kNoScheme);
  return std::string(curl_url_strerror(rc));
}

// curl's global state has to be set up before the first handle; call_once keeps concurrent first
// requests from doing it twice.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// `body` converted from `charset` to UTF-8; a byte that does not convert becomes U+FFFD.
// nullopt when the charset is unknown.
std::optional<std::string> decode_charset(std::string_view body, const std::string& charset) {
  iconv_t cd = ::iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  // Room for four output bytes per input byte. Should that not be enough, the loop below empties
  // the buffer and goes on.
  std::vector<char> buf(body.size() * 4 + 16);
  char* in = const_cast<char*>(body.data());
  size_t in_left = body.size();
  while (in_left > 0) {
    // The output window starts afresh on each pass. iconv moves `in` and `o` even when it fails,
    // so what it converted before a bad byte is kept.
    char* o = buf.data();
    size_t o_left = buf.size();
    size_t r = ::iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf.data(), static_cast<size_t>(o - buf.data()));
    if (r != static_cast<size_t>(-1)) break;
    // The buffer was full, not the input bad; `in` already stands at the first unconverted byte.
    if (errno == E2BIG) continue;
    // An invalid or cut-off sequence: one replacement character, then go on after it.
    out += "\xEF\xBF\xBD";
    // Skips one byte, then resets the converter: "a", 0xFF, "b" read as US-ASCII becomes "a",
    // U+FFFD, "b".
    ++in;
    --in_left;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // A last call without input writes out anything the converter still holds back.
  char* o = buf.data();
  size_t o_left = buf.size();
  if (::iconv(cd, nullptr, nullptr, &o, &o_left) != static_cast<size_t>(-1))
    out.append(buf.data(), static_cast<size_t>(o - buf.data()));
  ::iconv_close(cd);
  return out;
}

}  // namespace

// The cast to unsigned char matters: tolower is undefined for negative values, which a plain char
// above 0x7F may be.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

std::string Response::status_line() const { return http::status_line(status); }

std::string Response::text() const {
  if (auto ct = header("Content-Type")) {
    // Lower-cased because charset names and the parameter name ignore case. `text/html;
    // Charset="ISO-8859-1"` leaves `"iso-8859-1"` after the "=", and the quotes are then taken
    // off.
    std::string lower = *ct;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    auto pos = lower.find("charset=");
    if (pos != std::string::npos) {
      std::string cs(trim(std::string_view(lower).substr(pos + 8)));
      if (auto semi = cs.find(';'); semi != std::string::npos) cs.resize(semi);
      if (!cs.empty() && cs.front() == '"') cs.erase(0, 1);
      if (!cs.empty() && cs.back() == '"') cs.pop_back();
      // UTF-8 needs no conversion. An unknown charset makes decode_charset return nullopt, and
      // control falls through to the lossy UTF-8 reading below.
      if (!cs.empty() && cs != "utf-8" && cs != "utf8")
        if (auto decoded = decode_charset(body, cs)) return std::move(*decoded);
    }
  }
  return utf8::to_valid_lossy(body);
}

// The views point at string literals, so they stay valid for the whole run.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

std::string status_line(long status) {
  return std::to_string(status) + " " + std::string(reason_phrase(status));
}

Result<Response> send(const Request& request) {
  global_init();
  if (auto fault = address_fault(request.url))
    return Error("error sending request for url (" + request.url + "): " + *fault);
  CURL* curl = curl_easy_init();
  if (!curl) return Error("error building request: out of memory");
  Collect collect;
  // Starts empty so that errbuf[0] later tells whether curl wrote a description.
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* list = nullptr;
  bool has_accept = false;
  for (const auto& [k, v] : request.headers) {
    if (iequals(k, "Accept")) has_accept = true;
    // curl copies the string into the list, so the temporary may die here. The list itself must
    // live until the transfer is over.
    list = curl_slist_append(list, (k + ": " + v).c_str());
  }
  // curl would send "Accept: */*" of its own; send only the caller's headers.
  if (!has_accept) list = curl_slist_append(list, "Accept:");

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // With a limit of 0 following is switched off, so a 3xx answer comes back as a result instead of
  // failing as one redirect too many.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, request.max_redirects);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collect);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &collect);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Loopback is never sent through a proxy named in the environment.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  const Limits& limits = request.limits;
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                   std::max(1L, static_cast<long>(limits.low_speed_time.count())));
  if (limits.total)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total->count()));
  if (request.method == "HEAD") {
    // HEAD needs its own option: with only the verb changed, curl would wait for a body that never
    // comes.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!request.body.empty()) {
    // curl keeps this pointer and does not copy, so `request` must stay alive until the transfer
    // ends. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  }

  CURLcode rc = curl_easy_perform(curl);
  Response resp;
  if (rc == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &resp.status);
    // The address belongs to the handle, so it is copied into the response before the cleanup
    // below.
    char* eff = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &eff);
    if (eff) resp.url = eff;
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    // The buffer is a local of this function and outlives the handle. It holds the more precise
    // text; the generic one for the code stands in when it is empty.
    std::string why = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return Error("error sending request for url (" + request.url + "): " + why);
  }
  resp.headers = std::move(collect.headers);
  resp.body = std::move(collect.body);
  return resp;
}

Result<Response> get(const std::string& url, Headers headers, long max_redirects, Limits limits) {
  Request r;
  r.url = url;
  r.headers = std::move(headers);
  r.max_redirects = max_redirects;
  r.limits = limits;
  return send(r);
}

}  // namespace vl::http
