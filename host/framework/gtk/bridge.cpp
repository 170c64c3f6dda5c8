/*
 * Serves the page's requests on the app's own scheme and sends host events back to it. serve()
 * sorts each request by method and path into command calls, answer parts, preflights and assets. A
 * command call gets a PendingRequest, whose responder travels through call() to the dispatcher, a
 * plugin or the event commands, and whose answer is posted to the main thread to finish the
 * request. Oversized answers wait in parts_ until the page collects them; a newly committed page
 * empties parts_ and listeners_. The Bridge must be owned by a shared_ptr, and calls are refused
 * until set_view() has run.
 */
#include "framework/gtk/bridge.h"

#include <libsoup/soup.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <random>

#include "base/strings.h"
#include "framework/core/fs_scope.h"
#include "framework/gtk/bridge_script.h"

namespace vl {

namespace {

constexpr std::string_view kIpcPrefix = "/__ipc/";
// Parts of a large binary answer: <origin>/__ipc_part/<id>/<index>.
constexpr std::string_view kPartPrefix = "/__ipc_part/";

// Draws 32 hex digits of 4 bits each, 128 bits in all. The per-run token and the ids of kept
// answers both come from here.
std::string random_token() {
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 32; ++i) out.push_back(kHexDigitsLower[rd() % 16]);
  return out;
}

// Accepts plain decimal digits only. The limit of nine digits keeps the value at 999999999 or
// less, so the multiplication cannot overflow; `*out` is left alone on failure.
bool parse_index(std::string_view text, std::size_t* out) {
  if (text.empty() || text.size() > 9) return false;
  std::size_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::size_t>(c - '0');
  }
  *out = v;
  return true;
}

// Collects the differences of all bytes before deciding, so the time taken does not tell where the
// first mismatch lies. Only a wrong length returns early, and the token's length is fixed anyway.
bool equal_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Compares against ASCII ranges directly, so the result does not depend on the locale; an empty
// name is refused.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Answers with `bytes` (the function takes the reference).
void finish_bytes(WebKitURISchemeRequest* request, int status, const char* type, GBytes* bytes,
                  const char* answer_kind = nullptr, const std::string& cors_origin = {}) {
  // The stream and the response take references of their own, which is why the ones held here can
  // be dropped at the end, even though the engine reads the body later.
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  // The page reads the kind of an answer from this header.
  if (answer_kind) soup_message_headers_append(headers, "X-Vl-Answer", answer_kind);
  if (!cors_origin.empty()) {
    // The development server's page calls across origins.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", cors_origin.c_str());
    soup_message_headers_append(headers, "Access-Control-Expose-Headers", "X-Vl-Answer");
  }
  // The response takes ownership of the headers, so they are not released below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish(WebKitURISchemeRequest* request, int status, const char* type, std::string body,
            const char* answer_kind = nullptr, const std::string& cors_origin = {}) {
  // Moving the body to the heap lets the GBytes point into it without a copy; the free function
  // deletes the string when the last reference to the bytes goes.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  finish_bytes(request, status, type, bytes, answer_kind, cors_origin);
}

// Fails the load itself instead of sending an HTTP status, so the page sees a network error
// without a reason.
void refuse(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "refused");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Reads until the stream ends. A read error ends the loop too and leaves the bytes read so far; a
// request without a body gives an empty string, which handle_call() takes as no arguments.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return body;
  char buf[16 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buf, static_cast<size_t>(n));
  }
  g_object_unref(in);
  return body;
}

constexpr const char* kNoAnswer = "command ended without an answer";

// A JSON answer from this size up goes gzip-compressed to a page that can read that: the engine
// hands a scheme's answer to the page 8 KiB per turn of the main loop, about 100 ms per MiB, and
// a list of thousands of videos is well over a MiB of text that compresses about twentyfold.
constexpr std::size_t kCompressFrom = 64 * 1024;

// `text` as one gzip member, or none when zlib fails.
std::optional<std::string> gzip(std::string_view text) {
  z_stream z{};
  // 15 window bits, +16 for the gzip wrapper; the fastest level: the answer waits for it.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  // deflateBound gives room for the worst case, so a single deflate call with Z_FINISH can take
  // the whole input; a result other than Z_STREAM_END therefore counts as failure.
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  // total_out must be read before deflateEnd; the resize cuts the worst-case buffer down to the
  // bytes written.
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// Holds a page request until its one answer; answers with an error if every copy of the responder
// is dropped unanswered, so that the page's promise always settles.
struct PendingRequest {
  // A reference of our own, taken in the constructor and given back on the main thread by the
  // destructor.
  WebKitURISchemeRequest* request;
  // Empty for a same-origin request, and then finish_bytes() adds no cross-origin headers.
  std::string cors_origin;
  std::weak_ptr<Bridge> bridge;
  bool takes_gzip;  // the page reads gzip-compressed JSON answers
  // Atomic because answers may come from different threads; the first exchange to see false wins
  // the right to answer.
  std::atomic<bool> answered{false};

  PendingRequest(WebKitURISchemeRequest* r, std::string cors, std::weak_ptr<Bridge> b,
                 bool gzip_ok = false)
      : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))),
        cors_origin(std::move(cors)),
        bridge(std::move(b)),
        takes_gzip(gzip_ok) {}
  // The last copy of a responder may go on any thread, so both the error answer and the release of
  // the request are posted to the main thread. The posted functions capture the request and not
  // `this`, which is gone by the time they run.
  ~PendingRequest() {
    WebKitURISchemeRequest* r = request;
    if (!answered.exchange(true)) {
      post_to_main([r, cors = cors_origin] {
        finish(r, 500, "text/plain", kNoAnswer, "error", cors);
        g_object_unref(r);
      });
    } else {
      post_to_main([r] { g_object_unref(r); });
    }
  }

  // The first answer wins and later ones are dropped silently. If zlib fails, `packed` stays empty
  // and the JSON goes out uncompressed.
  void answer(InvokeAnswer a) {
    if (answered.exchange(true)) return;
    // Compressed on the answering thread (a worker for commands), not the main one.
    std::optional<std::string> packed;
    if (a.kind == InvokeAnswer::Kind::Json && takes_gzip && a.body.size() >= kCompressFrom)
      packed = gzip(a.body);
    // The posted function holds a reference of its own, released at its end, so it does not depend
    // on how long this PendingRequest lives.
    WebKitURISchemeRequest* r = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    post_to_main([r, a = std::move(a), packed = std::move(packed), cors = cors_origin,
                  weak = bridge]() mutable {
      switch (a.kind) {
        case InvokeAnswer::Kind::Json:
          if (packed) {
            finish(r, 200, "application/gzip", std::move(*packed), "json-gzip", cors);
          } else {
            finish(r, 200, "application/json", std::move(a.body), "json", cors);
          }
          break;
        // A file goes out in parts whatever its size. Bytes in memory do so only above kPartSize,
        // so a body of exactly 16 MiB is still sent whole.
        case InvokeAnswer::Kind::Binary:
        case InvokeAnswer::Kind::File: {
          Bridge::Parts parts;
          if (a.kind == InvokeAnswer::Kind::File) {
            parts.size = a.file->size();
            parts.file = std::move(a.file);
          } else if (a.body.size() > Bridge::kPartSize) {
            parts.size = a.body.size();
            parts.bytes = std::make_shared<const std::string>(std::move(a.body));
          } else {
            finish(r, 200, "application/octet-stream", std::move(a.body), "binary", cors);
            break;
          }
          // Parts are kept in the bridge, so without it the page could not fetch them and gets an
          // error now.
          auto self = weak.lock();
          if (!self) {
            finish(r, 500, "text/plain", kNoAnswer, "error", cors);
            break;
          }
          // Read before `parts` is moved away. A 40 MiB answer is described with size 41943040 and
          // part 16777216, from which the page can work out that there are three parts.
          std::size_t size = parts.size;
          std::string id = self->keep_parts(std::move(parts));
          nlohmann::json desc = {{"id", id}, {"size", size}, {"part", Bridge::kPartSize}};
          finish(r, 200, "application/json", desc.dump(), "parts", cors);
          break;
        }
        case InvokeAnswer::Kind::Error:
          finish(r, 400, "text/plain", std::move(a.body), "error", cors);
          break;
      }
      g_object_unref(r);
    });
  }
};

}  // namespace

// Boxes the function on the heap because GLib passes only a pointer. Returning G_SOURCE_REMOVE
// makes it run once, after which the destroy notifier deletes the box. May be called from any
// thread.
void post_to_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Null is tested before read_arg so that it gets the same answer as an absent key. When nothing is
// returned the call has already been answered, and the caller must simply stop.
std::optional<std::string> text_arg(const PluginCall& call, std::string_view key) {
  auto it = call.args.find(std::string(key));
  auto text = it == call.args.end() || it->is_null()
                  ? Result<std::string>(commands::missing_key(call.command, key))
                  : commands::read_arg<std::string>(call.args, key, call.command);
  if (!text) {
    call.respond(InvokeAnswer::error(text.error().message()));
    return std::nullopt;
  }
  return std::move(*text);
}

// `assets` and `acl` are borrowed and must outlive the bridge. The token is drawn once here, so it
// stays the same across page loads.
Bridge::Bridge(AppHandle app, BridgeConfig config, const AssetTable* assets, const Acl* acl)
    : app_(std::move(app)),
      config_(std::move(config)),
      assets_(assets),
      acl_(acl),
      token_(random_token()) {}

// Puts the settings into the script as a JSON literal in place of the marker. The result contains
// the token, so it must not reach anything but the top frame.
std::string Bridge::bridge_script() const {
  nlohmann::json settings = {
      {"origins", config_.page_origins},
      {"token", token_},
      {"endpoint", config_.app_origin + std::string(kIpcPrefix)},
      {"partEndpoint", config_.app_origin + std::string(kPartPrefix)},
  };
  std::string script(bridge_script_source());
  replace_all(script, "(__VL_BRIDGE_CONFIG__)", "(" + settings.dump() + ")");
  return script;
}

void Bridge::attach(WebKitWebContext* context, WebKitUserContentManager* content) {
  // The context keeps a bare `this`, so the bridge must live as long as requests can arrive on the
  // scheme.
  webkit_web_context_register_uri_scheme(context, config_.scheme.c_str(),
                                         &Bridge::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, config_.scheme.c_str());
  // Only the development server's page calls across origins.
  if (config_.page_origins.size() > 1)
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config_.scheme.c_str());

  std::string script = bridge_script();
  // Injecting at document start puts the bridge in place before the page's own scripts run. The
  // null lists set no URL limit on the injection; the script gets the page origins in its
  // settings.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
}

// Until this runs view_ is null, so shows_own_page() is false, calls are refused and queued events
// are dropped when flushed. The signal handler holds a bare `this`.
void Bridge::set_view(WebKitWebView* view) {
  view_ = view;
  g_signal_connect(view, "load-changed", G_CALLBACK(&Bridge::on_load_changed), this);
}

// by_name_ points at objects that plugins_ owns, and the name is read before the pointer is moved.
// A second plugin of the same name takes over the lookup while the first stays alive. A plugin
// named "event" would get no calls, since call() handles that group itself.
void Bridge::add_plugin(std::unique_ptr<Plugin> plugin) {
  by_name_[plugin->name()] = plugin.get();
  plugins_.push_back(std::move(plugin));
}

void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new page has none of the old page's callbacks or unread answers. Until it commits, the
  // old page is still the one shown (a navigation that the policy stops never commits).
  if (event == WEBKIT_LOAD_COMMITTED) {
    // next_event_id_ is not reset, so an id that the old page held does not soon name a listener
    // of the new one.
    auto* bridge = static_cast<Bridge*>(self);
    bridge->listeners_.clear();
    bridge->parts_.clear();
  }
}

std::string Bridge::keep_parts(Parts parts) {
  std::string id = random_token();
  // Rounds up: 40 MiB gives 3 parts, exactly 32 MiB gives 2. A size of 0 gives none, so each index
  // asked for is answered with 404.
  parts.count = (parts.size + kPartSize - 1) / kPartSize;
  parts_[id] = std::move(parts);
  return id;
}

// <id>/<index> answers a part; <id>/drop lets the answer go (the page stopped reading it).
void Bridge::serve_part(WebKitURISchemeRequest* request, std::string_view rest) {
  std::string cors;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    const char* origin = soup_message_headers_get_one(h, "Origin");
    if (origin && config_.app_origin != origin) cors = origin;  // checked: one of page_origins
  }
  auto slash = rest.find('/');
  // Without a slash the iterator is set to the end, which stops both conditions below before they
  // use `slash + 1`. An unknown id ends in the same 404, for "drop" as well.
  auto it = slash == std::string_view::npos ? parts_.end() : parts_.find(rest.substr(0, slash));
  if (it != parts_.end() && rest.substr(slash + 1) == "drop") {
    parts_.erase(it);
    finish(request, 200, "application/json", "null", "json", cors);
    return;
  }
  std::size_t index = 0;
  if (it == parts_.end() || !parse_index(rest.substr(slash + 1), &index) ||
      index >= it->second.count) {
    finish(request, 404, "text/plain", "no such answer part", "error", cors);
    return;
  }
  // The last part may be shorter: of 40 MiB, index 2 starts at 32 MiB and holds 8 MiB.
  std::size_t offset = index * kPartSize;
  std::size_t size = std::min(kPartSize, it->second.size - offset);
  // Both pointers are copied before the entry may be erased below, as the erase ends the entry's
  // own hold on them. `served` counts requests, not distinct indexes, so the page must ask for
  // each index once.
  auto bytes = it->second.bytes;
  auto file = it->second.file;
  // The answer lives on in what its last part holds.
  if (++it->second.served == it->second.count) parts_.erase(it);
  if (file) {
    // Read when asked, off the main thread: the host holds the parts on their way, no more.
    auto pending = std::make_shared<PendingRequest>(request, std::move(cors), weak_from_this());
    // The result needs no check: a pool that refuses the job drops it, and with the last copy of
    // `pending` gone its destructor answers the page. The range asked for is at most kPartSize, so
    // answer() sends it whole and does not split it again.
    app_.runtime().spawn_blocking([file = std::move(file), offset, size, pending] {
      auto part = file->read_range(offset, size);
      pending->answer(part ? InvokeAnswer::binary(std::move(*part))
                           : InvokeAnswer::error(part.error().message()));
    });
    return;
  }
  // The part points into the kept answer.
  auto* keep = new std::shared_ptr<const std::string>(std::move(bytes));
  // The GBytes owns a shared_ptr to the whole answer, so the bytes stay valid without a copy even
  // when the entry has just been erased or a new page clears parts_.
  GBytes* data = g_bytes_new_with_free_func(
      (*keep)->data() + offset, size,
      [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }, keep);
  finish_bytes(request, 200, "application/octet-stream", data, "binary", cors);
}

void Bridge::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<Bridge*>(self)->serve(request);
}

// The order matters: POSTs to the two prefixes must pass from_own_top_page() first, and the method
// test further down then refuses a POST to any other path. A GET under these prefixes is treated
// as an ordinary asset path.
void Bridge::serve(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!path) path = "/";
  std::string_view p(path);
  if (method && std::strcmp(method, "POST") == 0 && p.starts_with(kIpcPrefix)) {
    if (!from_own_top_page(request)) {
      refuse(request);
      return;
    }
    // The name is decoded because the bar in a plugin command may arrive escaped:
    // "plugin:event%7Clisten" becomes "plugin:event|listen". Part paths hold only hex digits,
    // decimal digits and "drop", and so are used as they come.
    handle_call(request, percent_decode(p.substr(kIpcPrefix.size())));
    return;
  }
  if (method && std::strcmp(method, "POST") == 0 && p.starts_with(kPartPrefix)) {
    if (!from_own_top_page(request)) {
      refuse(request);
      return;
    }
    serve_part(request, p.substr(kPartPrefix.size()));
    return;
  }
  if (method && std::strcmp(method, "OPTIONS") == 0 &&
      (p.starts_with(kIpcPrefix) || p.starts_with(kPartPrefix))) {
    preflight(request);
    return;
  }
  // A request whose method is unknown (null) passes as a GET.
  if (method && std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    refuse(request);
    return;
  }
  serve_asset(request, path);
}

// The development server's page asks before calling across origins.
void Bridge::preflight(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = h ? soup_message_headers_get_one(h, "Origin") : nullptr;
  // The app's own origin is refused here because a same-origin call needs no preflight. The token
  // is not tested, since a preflight names the headers to come without their values; the POST that
  // follows is checked in full.
  if (!origin || !is_page_origin(origin) || config_.app_origin == origin || !shows_own_page()) {
    refuse(request);
    return;
  }
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, 204, nullptr);
  SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(out, "Access-Control-Allow-Origin", origin);
  soup_message_headers_append(out, "Access-Control-Allow-Methods", "POST");
  soup_message_headers_append(out, "Access-Control-Allow-Headers",
                              "Content-Type, X-Vl-Token, X-Vl-Accept");
  // Lets the engine reuse this answer for 600 seconds instead of asking before each call.
  soup_message_headers_append(out, "Access-Control-Max-Age", "600");
  webkit_uri_scheme_response_set_http_headers(response, out);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

void Bridge::serve_asset(WebKitURISchemeRequest* request, const char* path) {
  auto asset = resolve_asset(*assets_, path);
  if (!asset) {
    finish(request, 404, "text/plain", asset.error().message());
    return;
  }
  // HEAD takes this path too and is given the same answer as GET.
  finish(request, 200, asset->content_type.c_str(), std::move(asset->bytes));
}

// Compares whole strings, so a longer origin that merely begins with a listed one does not match.
bool Bridge::is_page_origin(std::string_view origin) const {
  return std::find(config_.page_origins.begin(), config_.page_origins.end(), origin) !=
         config_.page_origins.end();
}

bool Bridge::shows_own_page() const {
  if (!view_) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri) return false;
  std::string_view u(uri);
  for (const auto& origin : config_.page_origins) {
    if (u.size() > origin.size() && u.starts_with(origin) && u[origin.size()] == '/') return true;
  }
  return false;
}

bool Bridge::from_own_top_page(WebKitURISchemeRequest* request) const {
  // While view_ is null shows_own_page() is false, so a request without a view cannot pass by
  // comparing null with null.
  if (webkit_uri_scheme_request_get_web_view(request) != view_ || !shows_own_page()) return false;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return false;
  // A cross-origin request always carries its Origin; a same-origin POST to this scheme carries
  // none. Either way the token decides, since only the top frame's bridge script holds it.
  if (const char* origin = soup_message_headers_get_one(headers, "Origin");
      origin && !is_page_origin(origin))
    return false;
  const char* token = soup_message_headers_get_one(headers, "X-Vl-Token");
  return token && equal_constant_time(token, token_);
}

void Bridge::handle_call(WebKitURISchemeRequest* request, std::string name) {
  std::string cors;
  bool gzip_ok = false;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    const char* origin = soup_message_headers_get_one(h, "Origin");
    if (origin && config_.app_origin != origin) cors = origin;  // checked: one of page_origins
    const char* accept = soup_message_headers_get_one(h, "X-Vl-Accept");
    // Only the exact value "gzip" counts; a list of encodings is taken as no.
    gzip_ok = accept && std::string_view(accept) == "gzip";
  }
  // Created before the body is read, so each way out of this function leaves the page with an
  // answer. Copies of the responder share this one object and thus its single answer.
  auto pending =
      std::make_shared<PendingRequest>(request, std::move(cors), weak_from_this(), gzip_ok);
  Responder respond = [pending](InvokeAnswer a) { pending->answer(std::move(a)); };

  std::string body = read_body(request);
  nlohmann::json args = nlohmann::json::object();
  if (!body.empty()) {
    // Parsing without exceptions marks bad JSON as discarded. Arrays and bare values are refused
    // too, because the code behind this looks arguments up by key.
    args = nlohmann::json::parse(body, nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
      respond(InvokeAnswer::error(commands::args_not_an_object(name).message()));
      return;
    }
  }
  call(std::move(name), std::move(args), std::move(respond));
}

// Checks the permission before looking the command up, so a name that is not allowed gets the same
// kind of answer whether or not it exists. Names without "plugin:" go to the dispatcher, the
// others to a group.
void Bridge::call(std::string name, nlohmann::json args, Responder respond) {
  // The page is the window's own page from the app's origin (checked before this point).
  if (auto allowed = acl_->check(name, config_.window_label, true); !allowed) {
    respond(InvokeAnswer::error(allowed.error().message()));
    return;
  }
  std::string not_found = "Command " + name + " not found";
  if (!name.starts_with("plugin:")) {
    // `respond` is copied into the call, so it is still usable here. False must mean that the
    // dispatcher has not answered; a missing dispatcher counts as not found.
    if (!dispatcher_ || !dispatcher_(app_, CommandCall{name, std::move(args), respond}))
      respond(InvokeAnswer::error(not_found));
    return;
  }
  auto bar = name.find('|');
  if (bar == std::string::npos) {
    respond(InvokeAnswer::error(not_found));
    return;
  }
  // "plugin:" is 7 characters long and has no bar, so `bar` is at least 7. For
  // "plugin:event|listen" it is 12, giving the group "event" and the command "listen".
  std::string group = name.substr(7, bar - 7);
  PluginCall pc{name.substr(bar + 1), std::move(args), respond};
  // Plugins copy and write whole arguments (an event's payload, a dialog's options), which
  // recurses: a hostile depth would end the program.
  if (auto bounded = commands::check_arg_depth(pc.args, pc.command); !bounded) {
    respond(InvokeAnswer::error(bounded.error().message()));
    return;
  }
  bool handled = false;
  if (group == "event") {
    handled = handle_event_command(pc);
  } else if (auto it = by_name_.find(group); it != by_name_.end()) {
    handled = it->second->handle(pc);
  }
  if (!handled) respond(InvokeAnswer::error(not_found));
}

// Returns false only for a command it does not know, leaving the answer to call(). True means that
// the answer has been given, be it a result or an error.
bool Bridge::handle_event_command(PluginCall& call) {
  const std::string& cmd = call.command;
  if (cmd != "listen" && cmd != "unlisten" && cmd != "emit" && cmd != "emit_to") return false;
  auto event = text_arg(call, "event");
  if (!event) return true;
  if (!valid_event_name(*event)) {
    call.respond(InvokeAnswer::error(
        commands::invalid_args(
            cmd, "event",
            "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.")
            .message()));
    return true;
  }
  // The numeric argument of listen and unlisten, or the invalid-arguments answer.
  auto number_arg = [&call](const char* key) -> std::optional<std::uint64_t> {
    auto it = call.args.find(key);
    // Negative numbers, fractions and strings fail this test and get the same answer as a missing
    // key.
    if (it != call.args.end() && it->is_number_unsigned()) return it->get<std::uint64_t>();
    call.respond(InvokeAnswer::error(commands::missing_key(call.command, key).message()));
    return std::nullopt;
  };
  if (cmd == "listen") {
    auto handler = number_arg("handler");
    if (!handler) return true;
    std::uint32_t id = next_event_id_++;
    listeners_[*event].push_back({id, *handler});
    call.respond(InvokeAnswer::json(std::to_string(id)));
    return true;
  }
  if (cmd == "unlisten") {
    auto want = number_arg("eventId");
    if (!want) return true;
    auto it = listeners_.find(*event);
    if (it != listeners_.end()) {
      // The wanted id is compared in 64 bits, so a number too large for an event id matches
      // nothing instead of being cut down to a valid one. Unlistening an unknown id still answers
      // null.
      std::erase_if(it->second, [&](const Listener& l) { return l.event_id == *want; });
      if (it->second.empty()) listeners_.erase(it);
    }
    call.respond(InvokeAnswer::json("null"));
    return true;
  }
  // emit, emit_to: one window, so every listener of the name receives it.
  auto payload = call.args.find("payload");
  // Only queues the event; the listeners are looked up later in flush_events(). A missing payload
  // becomes null.
  emit(*event, payload == call.args.end() ? "null" : payload->dump());
  call.respond(InvokeAnswer::json("null"));
  return true;
}

// Events that arrive before the flush runs share it, since flush_scheduled_ lets only the first
// one post it. `payload_json` must be valid JSON text, or empty for null.
void Bridge::emit(const std::string& event, const std::string& payload_json) {
  std::lock_guard lock(pending_mu_);
  pending_events_.emplace_back(event, payload_json);
  if (flush_scheduled_) return;
  flush_scheduled_ = true;
  std::weak_ptr<Bridge> weak = weak_from_this();
  // Holds the bridge weakly, so a flush that outlives it does nothing.
  post_to_main([weak] {
    if (auto self = weak.lock()) self->flush_events();
  });
}

void Bridge::flush_events() {
  std::vector<std::pair<std::string, std::string>> events;
  {
    // Taking the queue and clearing the flag under one lock means that an event emitted from here
    // on schedules a flush of its own. The script is built without the lock, so emitting threads
    // do not wait for it.
    std::lock_guard lock(pending_mu_);
    events.swap(pending_events_);
    flush_scheduled_ = false;
  }
  // The events taken above are dropped, not kept for a later page.
  if (!view_ || !shows_own_page()) return;
  std::string batch;
  for (auto& [name, payload] : events) {
    // Listeners are those present now, not at the time of emit(), so one registered in between
    // still receives the event.
    auto it = listeners_.find(name);
    if (it == listeners_.end() || it->second.empty()) continue;
    std::string targets;
    for (const auto& l : it->second) {
      if (!targets.empty()) targets += ',';
      targets += "[" + std::to_string(l.event_id) + "," + std::to_string(l.handler) + "]";
    }
    if (!batch.empty()) batch += ',';
    // One entry is the name, the payload and the listeners, for example ["saved",{"n":1},[[3,7]]]
    // for event id 3 with handler 7. The name is quoted by the JSON library, but the payload goes
    // in as it is, so malformed text would spoil the whole batch.
    batch += "[" + nlohmann::json(name).dump() + "," + (payload.empty() ? "null" : payload) + ",[" +
             targets + "]]";
  }
  if (batch.empty()) return;
  // The test in front makes the script do nothing on a page where the bridge object does not
  // exist.
  std::string script = "window.__VL_IPC__&&window.__VL_IPC__.deliver([" + batch + "]);";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace vl
