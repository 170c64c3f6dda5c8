/*
 * Turns yt-dlp's flat playlist listings into channel, playlist and video records. Both loaders
 * first make sure yt-dlp is there, reduce the user's input to an id, fetch a listing as JSON text,
 * check its nesting, parse it and convert its entries. A channel takes two listings, its uploads
 * playlist and its "streams" tab, which are merged without repeating a video found in both. Web
 * pages are fetched directly only to resolve a handle or custom name, or to fill in a missing
 * channel title or image. Failures come back as Result errors, except where a fallback or a
 * partial list can stand in.
 */
#include "src/loaders/rss_handler.h"

#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>

#include <re2/re2.h>

#include "base/http.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "src/loaders/video_metadata.h"
#include "src/tools/ytdlp.h"

namespace vl {

namespace {

using njson = nlohmann::json;

// Also serves as a marker: page_fallback and channel_from_listing compare the title with this text
// to decide whether a real one is still missing, so the assignment and the comparisons must use
// the same constant.
constexpr std::string_view kUnknownChannel = "Unknown Channel";
constexpr std::string_view kUnknownTitle = "Unknown Title";
constexpr std::string_view kUnknownPlaylist = "Unknown Playlist";

// Treats an empty string like an absent member, so a blank description is stored as none instead
// of as empty text.
std::optional<std::string> non_empty_string_member(const njson& obj, const char* key) {
  auto s = json_string_member(obj, key);
  if (s && s->empty()) return std::nullopt;
  return s;
}

// The patterns that name the service's domain, built once per configured domain.
struct DomainPatterns {
  // QuoteMeta makes the dots of the configured domain match literally. The groups of `handle` and
  // `custom` stop at the next "/" or "?", so a trailing tab name or query is not captured.
  explicit DomainPatterns(const std::string& domain)
      : channel(RE2::QuoteMeta(domain) + R"(/channel/(UC[a-zA-Z0-9_-]{22}))"),
        handle(RE2::QuoteMeta(domain) + R"(/@([^/?]+))"),
        custom(RE2::QuoteMeta(domain) + R"(/(?:c|user)/([^/?]+))") {}
  RE2 channel;
  RE2 handle;
  RE2 custom;
};

// The reference stays usable after the lock is released because entries are never erased and each
// set of patterns has its own heap object, which later insertions do not move. The lock covers
// only the lookup and the first build.
const DomainPatterns& domain_patterns(const std::string& domain) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<DomainPatterns>> cache;
  std::lock_guard lock(mu);
  auto& slot = cache[domain];
  if (!slot) slot = std::make_unique<DomainPatterns>(domain);
  return *slot;
}

// The leading [?&] ties the match to a parameter named exactly "v"; a parameter that merely ends
// in v, such as "rv=", does not match.
const RE2& video_id_in_url_pattern() {
  static const RE2 re(R"([?&]v=([a-zA-Z0-9_-]{11}))");
  return re;
}

// The entry's id, or from the "v=" parameter of its "url".
std::optional<std::string> entry_id(const njson& entry) {
  // An "id" that is missing or not a string falls through to the address, so an entry is given up
  // only when neither source yields an id.
  if (auto id = json_string_member(entry, "id")) return id;
  const njson* url = json_member(entry, "url");
  if (!url || !url->is_string()) return std::nullopt;
  std::string id;
  if (!RE2::PartialMatch(url->get_ref<const std::string&>(), video_id_in_url_pattern(), &id))
    return std::nullopt;
  return id;
}

// Returns a pointer into `obj`, not a copy: it is valid only while that document lives unchanged.
// Null covers both a missing member and one of another type.
const njson* array_member(const njson& obj, const char* key) {
  const njson* v = json_member(obj, key);
  return v && v->is_array() ? v : nullptr;
}

// The shared part of both entry conversions; link and thumbnail are filled by the caller.
std::optional<Video> entry_base(const njson& entry) {
  // Listings can hold null in place of an entry. Such entries, and those without an id, give none,
  // and the callers skip them instead of failing the whole listing.
  if (entry.is_null()) return std::nullopt;
  auto id = entry_id(entry);
  if (!id) return std::nullopt;
  Video v;
  v.id = std::move(*id);
  v.title = json_string_member(entry, "title").value_or(std::string(kUnknownTitle));
  v.description = non_empty_string_member(entry, "description");
  v.pub_date = extract_published_date(entry);
  v.duration = extract_duration(entry);
  v.metadata_checked = false;
  return v;
}

http::Headers page_headers() { return {{"User-Agent", std::string(kPageUserAgent)}}; }

const RE2& og_title_pattern() {
  static const RE2 re(R"re(<meta property="og:title" content="([^"]+)")re");
  return re;
}

const RE2& og_image_pattern() {
  static const RE2 re(R"re(<meta property="og:image" content="([^"]+)")re");
  return re;
}

// Fills a missing title or image from the channel's own page; every failure of the page is
// passed over.
void page_fallback(const ServiceHosts& hosts, const std::string& channel_id, std::string& title,
                   std::optional<std::string>& image) {
  // Blocks on a network request, and channel_from_listing calls it only when the title or the
  // image is missing. Each of the two is then replaced only if it is still missing, so values from
  // the listing win.
  auto response = http::get(hosts.channel_url(channel_id), page_headers(), kPageMaxRedirects,
                            hosts.document_limits);
  if (!response || !response->is_success()) return;
  std::string body = response->text();
  if (title == kUnknownChannel) {
    std::string found;
    if (RE2::PartialMatch(body, og_title_pattern(), &found)) {
      // A page title of "Some Name - YouTube" becomes "Some Name". If nothing is left after
      // trimming, the placeholder title stays.
      replace_all(found, " - YouTube", "");
      std::string cleaned(utf8::trim(found));
      if (!cleaned.empty()) title = std::move(cleaned);
    }
  }
  if (!image) {
    std::string found;
    if (RE2::PartialMatch(body, og_image_pattern(), &found)) image = std::move(found);
  }
}

}  // namespace

// ---- Progress ----

std::string VideoLoadProgress::to_json() const {
  // The ordered type keeps the members in the order they are added here. An absent video title is
  // written as null, so the member is present in every event.
  nlohmann::ordered_json j;
  j["phase"] = phase;
  j["message"] = message;
  j["current"] = current;
  j["total"] = total;
  j["video_title"] = video_title ? nlohmann::ordered_json(*video_title) : nullptr;
  // An indent of -1 gives a single line. The replace handler writes invalid UTF-8 as U+FFFD, where
  // the default handler would throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Does nothing without an app handle, so loaders can run without anyone listening. Callers pass 0
// for both counts while the number of videos is not yet known.
void emit_video_load_progress(const std::optional<AppHandle>& app, std::string_view phase,
                              std::string_view message, std::uint64_t current, std::uint64_t total,
                              const std::optional<std::string>& video_title) {
  if (!app) return;
  VideoLoadProgress p{std::string(phase), std::string(message), current, total, video_title};
  try {
    app->emit(kVideoLoadProgressEvent, p.to_json());
  } catch (...) {
    // Progress is advisory: a failed emit never fails the load.
  }
}

// ---- Channel references ----

Result<std::string> extract_channel_id(std::string_view input, const ServiceHosts& hosts) {
  // Recognises the input by shape alone, without network access. A result starting with "UC" is a
  // final id; one starting with "@" or "c/" is only a reference, which needs_page_resolution
  // detects and resolve_channel_page_id must look up. The prefixes are therefore a contract
  // between these functions.
  static const RE2 bare_channel(R"(^(UC[a-zA-Z0-9_-]{22})$)");
  static const RE2 uploads_in_url(R"(playlist\?list=(UU[a-zA-Z0-9_-]{22}))");
  static const RE2 bare_uploads(R"(^(UU[a-zA-Z0-9_-]{22})$)");
  const DomainPatterns& dp = domain_patterns(hosts.video_domain);
  re2::StringPiece text(input.data(), input.size());
  std::string group;
  if (RE2::PartialMatch(text, dp.channel, &group)) return group;
  if (RE2::PartialMatch(text, dp.handle, &group)) return "@" + group;
  // Both the /c/ and the /user/ form come out with the prefix "c/". The difference does not matter
  // later, because the page fetched is the user's original address, not one rebuilt from this
  // reference.
  if (RE2::PartialMatch(text, dp.custom, &group)) return "c/" + group;
  if (RE2::PartialMatch(text, bare_channel)) return std::string(input);
  // An uploads playlist id differs from its channel id only in the second letter, so "UU" plus 22
  // characters becomes "UC" plus the same 22. uploads_playlist_id does the reverse.
  if (RE2::PartialMatch(text, uploads_in_url, &group) ||
      RE2::PartialMatch(text, bare_uploads, &group))
    return "UC" + group.substr(2);
  return Error("Could not extract channel ID from URL: " + std::string(input));
}

bool needs_page_resolution(std::string_view reference) {
  return reference.starts_with("@") || reference.starts_with("c/");
}

Result<std::string> resolve_channel_page_id(const std::string& address, const ServiceHosts& hosts) {
  // Tried in this order over the whole page: a later key is consulted only when no earlier one
  // matches anywhere, even if it stands nearer the top of the text.
  static const RE2 patterns[] = {
      RE2(R"re("channelId":"(UC[a-zA-Z0-9_-]{22})")re"),
      RE2(R"re("externalId":"(UC[a-zA-Z0-9_-]{22})")re"),
      RE2(R"re("browseId":"(UC[a-zA-Z0-9_-]{22})")re"),
  };
  VL_TRY_ASSIGN(http::Response response,
                http::get(address, page_headers(), kPageMaxRedirects, hosts.document_limits));
  if (!response.is_success()) return Error("Failed to fetch URL: " + response.status_line());
  std::string body = response.text();
  std::string id;
  for (const RE2& re : patterns) {
    if (RE2::PartialMatch(body, re, &id)) return id;
  }
  return Error("Could not find channel ID in page HTML");
}

// "UCabc" becomes "UUabc"; an id with another prefix is passed through unchanged.
std::string uploads_playlist_id(std::string_view channel_id) {
  if (channel_id.starts_with("UC")) return "UU" + std::string(channel_id.substr(2));
  return std::string(channel_id);
}

Result<std::string> extract_playlist_id(std::string_view input) {
  // Needs the parameter inside an address, so a bare playlist id is refused. From
  // "watch?v=x&list=PL1&index=2" it takes "PL1", since "&" is outside the allowed characters.
  static const RE2 list_param(R"([?&]list=([a-zA-Z0-9_-]+))");
  std::string id;
  if (RE2::PartialMatch(re2::StringPiece(input.data(), input.size()), list_param, &id)) return id;
  return Error("Could not extract playlist ID from URL: " + std::string(input));
}

// ---- Entries to videos ----

std::optional<Video> entry_to_video(const njson& entry, VideoKind kind, const ServiceHosts& hosts) {
  auto v = entry_base(entry);
  if (!v) return std::nullopt;
  // The link is the first of "url", "webpage_url" and an address built from the id; the thumbnail
  // likewise falls back from the list to the single member to a built address. Both fields thus
  // end up set for every video returned.
  if (auto url = json_string_member(entry, "url"))
    v->link = std::move(*url);
  else if (auto page = json_string_member(entry, "webpage_url"))
    v->link = std::move(*page);
  else
    v->link = hosts.watch_url(v->id);
  if (auto t = last_thumbnail_url(array_member(entry, "thumbnails")))
    v->thumbnail = std::move(t);
  else if (auto t2 = json_string_member(entry, "thumbnail"))
    v->thumbnail = std::move(t2);
  else
    v->thumbnail = hosts.thumbnail_url(v->id);
  v->video_kind = kind;
  return v;
}

// Keeps the listing's order. The result can be shorter than `entries`, because unusable entries
// are dropped; a value that is not an array gives an empty list.
std::vector<Video> entries_to_videos(const njson& entries, VideoKind kind,
                                     const ServiceHosts& hosts) {
  std::vector<Video> out;
  if (!entries.is_array()) return out;
  out.reserve(entries.size());
  for (const njson& e : entries) {
    if (auto v = entry_to_video(e, kind, hosts)) out.push_back(std::move(*v));
  }
  return out;
}

// Differs from entry_to_video in ignoring "webpage_url" and the single "thumbnail" member, and in
// leaving the kind unset, since a playlist can mix uploads and livestreams.
std::optional<Video> playlist_entry_to_video(const njson& entry, const ServiceHosts& hosts) {
  auto v = entry_base(entry);
  if (!v) return std::nullopt;
  v->link = json_string_member(entry, "url").value_or(hosts.watch_url(v->id));
  v->thumbnail =
      last_thumbnail_url(array_member(entry, "thumbnails")).value_or(hosts.thumbnail_url(v->id));
  v->video_kind = std::nullopt;
  return v;
}

// ---- Helpers ----

std::vector<Video> merge_videos(std::vector<Video> uploads, std::vector<Video> livestreams) {
  // For a video in both lists the livestream copy is kept, so its kind survives. Uploads a, b, c
  // with livestreams b, d give a, c, b, d. Repeats within one list are not removed. The ids are
  // copied into the set before any video is moved.
  std::unordered_set<std::string> live_ids;
  for (const Video& v : livestreams) live_ids.insert(v.id);
  std::vector<Video> out;
  out.reserve(uploads.size() + livestreams.size());
  for (Video& v : uploads) {
    if (!live_ids.contains(v.id)) out.push_back(std::move(v));
  }
  for (Video& v : livestreams) out.push_back(std::move(v));
  return out;
}

std::optional<std::string> uploader_or(std::optional<std::string> channel, const njson& listing) {
  if (channel) return channel;
  return json_string_member(listing, "uploader");
}

std::optional<std::string> last_thumbnail_url(const njson* thumbnails) {
  // Accepts null, so the result of array_member can be passed straight in. Only the last element
  // is examined: if it has no text "url", the answer is none even when earlier ones do.
  if (!thumbnails || !thumbnails->is_array() || thumbnails->empty()) return std::nullopt;
  return json_string_member(thumbnails->back(), "url");
}

namespace {

// Deeper nesting than this is refused before the document is built, so that every later walk
// over it (writing it into an error text, copying, comparing) stays shallow; yt-dlp's own
// documents nest a few levels.
constexpr std::size_t kListingDepthLimit = 128;

// "recursion limit exceeded at line L column C" for the first bracket that nests too deep.
std::optional<std::string> nesting_fault(std::string_view text) {
  // Scans bytes without building anything and tracks only strings and brackets; malformed JSON is
  // left for the real parser to report.
  std::size_t depth = 0, line = 1, line_start = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n') {
      ++line;
      line_start = i + 1;
    }
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth >= kListingDepthLimit)
        return "recursion limit exceeded at line " + std::to_string(line) + " column " +
               std::to_string(i + 1 - line_start);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The check for zero keeps a stray closing bracket from wrapping the unsigned depth round to
      // a huge value, which would make the next opening bracket miscount.
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace

// The nesting check must come first, as the parser would otherwise build the deep document. Parser
// exceptions end here and become an Error, so callers need no try block.
Result<njson> parse_listing_json(std::string_view text) {
  if (auto fault = nesting_fault(text)) return Error(std::move(*fault));
  try {
    return njson::parse(text);
  } catch (const njson::exception& e) {
    // Drop nlohmann's "[njson.exception.parse_error.101] " tag; keep its description.
    std::string_view what = e.what();
    if (what.starts_with("[")) {
      auto close = what.find("] ");
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return Error(std::string(what));
  }
}

Error tab_json_parse_error(std::string_view tab, const Error& reader_error) {
  return Error("Failed to parse " + std::string(tab) + " tab JSON: " + reader_error.message());
}

Error playlist_json_parse_error(const Error& reader_error) {
  return Error("Failed to parse playlist JSON: " + reader_error.message());
}

// Used inside an error text, hence the replace handler: text that is not valid UTF-8 must not
// throw while a failure is being reported.
std::string pretty_listing(const njson& listing) {
  return listing.dump(2, ' ', false, njson::error_handler_t::replace);
}

Result<std::vector<Video>> fetch_channel_tab_videos(const std::string& channel_id,
                                                    std::string_view tab, VideoKind kind,
                                                    const YtDlpManager& ytdlp) {
  const ServiceHosts& hosts = ytdlp.hosts();
  std::string url = hosts.channel_url(channel_id) + "/" + std::string(tab);
  VL_TRY_ASSIGN(std::string out, ytdlp.fetch_flat_playlist(url));
  auto parsed = parse_listing_json(out);
  if (!parsed) return tab_json_parse_error(tab, parsed.error());
  const njson* entries = array_member(*parsed, "entries");
  // A tab without an entries array counts as having no videos, whereas load_channel_videos treats
  // the same gap in the uploads listing as an error.
  if (!entries) return std::vector<Video>{};
  return entries_to_videos(*entries, kind, hosts);
}

// ---- Loaders ----

Channel channel_from_listing(const std::string& input, const std::string& channel_id,
                             const njson& listing, const ServiceHosts& hosts) {
  std::string title = uploader_or(json_string_member(listing, "channel"), listing)
                          .value_or(std::string(kUnknownChannel));
  std::optional<std::string> image = last_thumbnail_url(array_member(listing, "thumbnails"));
  // One missing value is enough to fetch the page. Should the image still be missing afterwards,
  // the next line builds an address from the channel id, so the image is always set.
  if (!image || title == kUnknownChannel) page_fallback(hosts, channel_id, title, image);
  if (!image) image = hosts.video_avatars + "/ytc/" + channel_id;

  Channel channel;
  // Both id and url hold the text the user gave, not the resolved "UC" id. A caller that needs the
  // latter gets it through `resolved_id` of load_channel_videos.
  channel.id = input;
  channel.title = std::move(title);
  channel.url = input;
  channel.description = json_string_member(listing, "description");
  channel.image = std::move(image);
  return channel;
}

Result<std::pair<Channel, std::vector<Video>>> load_channel_videos(
    const std::string& input, const std::optional<AppHandle>& app, const YtDlpManager& ytdlp,
    std::string* resolved_id) {
  const ServiceHosts& hosts = ytdlp.hosts();
  emit_video_load_progress(app, "Preparing", "Checking video tools.", 0, 0);
  VL_TRY(ytdlp.ensure_ytdlp());

  VL_TRY_ASSIGN(std::string reference, extract_channel_id(input, hosts));
  std::string channel_id;
  if (needs_page_resolution(reference)) {
    // Fetches `input`, not `reference`: the shortened "@name" is no address, and it can only have
    // come from an input that contained the service's domain.
    VL_TRY_ASSIGN(channel_id, resolve_channel_page_id(input, hosts));
  } else {
    channel_id = std::move(reference);
  }

  std::string listing_url = hosts.video_web + "/playlist?list=" + uploads_playlist_id(channel_id);
  emit_video_load_progress(app, "Loading uploads", "Fetching uploaded videos.", 0, 0);
  VL_TRY_ASSIGN(std::string out, ytdlp.fetch_flat_playlist(listing_url));
  auto parsed = parse_listing_json(out);
  if (!parsed) return playlist_json_parse_error(parsed.error());
  const njson& listing = *parsed;

  Channel channel = channel_from_listing(input, channel_id, listing, hosts);

  const njson* entries = array_member(listing, "entries");
  // Without entries there is nothing to show for the channel, so the load fails, and the whole
  // listing goes into the message to show what came back instead.
  if (!entries) {
    return Error("Playlist data does not contain entries array. Response: " +
                 pretty_listing(listing));
  }
  std::vector<Video> uploads = entries_to_videos(*entries, VideoKind::Upload, hosts);

  emit_video_load_progress(app, "Loading livestreams", "Fetching past livestreams.", 0, 0);
  std::vector<Video> livestreams;
  // The livestream tab is optional: its failure is logged and the uploads are returned alone. A
  // failure of the uploads listing above ends the load.
  auto streams = fetch_channel_tab_videos(channel_id, "streams", VideoKind::Livestream, ytdlp);
  if (streams) {
    livestreams = std::move(*streams);
  } else {
    log::error_line("Failed to fetch livestream tab for " + channel_id + ": " +
                    streams.error().message());
  }

  std::vector<Video> videos = merge_videos(std::move(uploads), std::move(livestreams));
  emit_video_load_progress(app, "Finishing", "Preparing video list.", videos.size(), videos.size());
  // Written only on success, so on an error the caller's string is untouched. It must follow the
  // last use of channel_id, which is moved from here.
  if (resolved_id) *resolved_id = std::move(channel_id);
  return std::pair{std::move(channel), std::move(videos)};
}

Result<std::pair<Playlist, std::vector<Video>>> load_playlist_videos(const std::string& input,
                                                                     const YtDlpManager& ytdlp) {
  const ServiceHosts& hosts = ytdlp.hosts();
  VL_TRY(ytdlp.ensure_ytdlp());
  VL_TRY_ASSIGN(std::string playlist_id, extract_playlist_id(input));
  // The address is rebuilt from the id alone, so different links to one playlist, such as a video
  // opened within it, store the same url.
  std::string canonical = hosts.video_web + "/playlist?list=" + playlist_id;
  VL_TRY_ASSIGN(std::string out, ytdlp.fetch_flat_playlist(canonical));
  auto parsed = parse_listing_json(out);
  if (!parsed) return playlist_json_parse_error(parsed.error());
  const njson& listing = *parsed;

  Playlist playlist;
  playlist.id = playlist_id;
  if (auto t = json_string_member(listing, "title"))
    playlist.title = std::move(*t);
  else
    playlist.title =
        json_string_member(listing, "playlist_title").value_or(std::string(kUnknownPlaylist));
  playlist.url = canonical;
  playlist.description = non_empty_string_member(listing, "description");
  playlist.thumbnail = last_thumbnail_url(array_member(listing, "thumbnails"));

  std::vector<Video> videos;
  if (const njson* entries = array_member(listing, "entries")) {
    // Counts the raw entries, including those the loop below drops, so it can exceed the number of
    // videos returned. The minimum caps it at the largest 32-bit value instead of letting the cast
    // wrap. Without an entries array the playlist is still returned, with no videos.
    playlist.video_count = static_cast<std::uint32_t>(
        std::min<std::size_t>(entries->size(), std::numeric_limits<std::uint32_t>::max()));
    videos.reserve(entries->size());
    for (const njson& e : *entries) {
      if (auto v = playlist_entry_to_video(e, hosts)) videos.push_back(std::move(*v));
    }
  }
  return std::pair{std::move(playlist), std::move(videos)};
}

}  // namespace vl
