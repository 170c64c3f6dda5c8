/*
 * Turns stored records into JSON, turns page input into yt-dlp targets, and matches videos and
 * addresses to followed channels. Matching collects the references of both sides into a References
 * value and compares those, so different addresses of one channel can still meet. The remaining
 * helpers derive a title from a file path and order videos by date. Nothing here keeps state
 * between calls, and the channel lookups return pointers into the caller's vector, valid only
 * while it lives unchanged.
 */
#include "src/commands/library_support.h"

#include <algorithm>
#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/rfc3339.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "src/loaders/rss_handler.h"
#include "src/loaders/video_metadata.h"

namespace vl::commands::library {

namespace {

constexpr std::string_view kDefaultSearch = "ytsearch10:popular";

// An empty part counts as not contained, although find would report it at position 0; otherwise an
// empty configured domain would match every input in page_target.
bool contains(std::string_view text, std::string_view part) {
  return !part.empty() && text.find(part) != std::string_view::npos;
}

// The scheme of the configured web origin ("https" for the real service).
std::string_view scheme_of(std::string_view origin) {
  size_t end = origin.find("://");
  return end == std::string_view::npos ? std::string_view("https") : origin.substr(0, end);
}

// A handle as reported (with or without its "@") with exactly one "@".
std::string handle_of(std::string_view reported) {
  // An empty report becomes a lone "@", which followed_channel_of has to filter out.
  if (reported.starts_with('@')) reported.remove_prefix(1);
  return "@" + std::string(reported);
}

// The references one side gives for a channel: channel ids and handles (each with its "@").
struct References {
  std::vector<std::string> ids;
  std::vector<std::string> handles;

  // Files what extract_channel_id reads from `address`; a custom name or no reference adds
  // nothing.
  void add_address(std::string_view address, const ServiceHosts& hosts) {
    // The reference is sorted by its shape: a leading "@" makes it a handle, one that needs its
    // page resolved is dropped, and the rest are ids.
    auto reference = extract_channel_id(address, hosts);
    if (!reference) return;
    if (reference->starts_with('@'))
      handles.push_back(std::move(*reference));
    else if (!needs_page_resolution(*reference))
      ids.push_back(std::move(*reference));
  }
  bool empty() const { return ids.empty() && handles.empty(); }
};

// Written out rather than using tolower, which depends on the locale and is undefined for negative
// char values such as UTF-8 bytes can have.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The service folds ASCII letters in handles only; any other byte (a non-ASCII handle's UTF-8)
// must be equal as it is.
bool same_handle(std::string_view a, std::string_view b) {
  // The lengths must be compared first, because this form of std::equal reads as many characters
  // from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// Ids are compared only with ids and handles only with handles, so a side known by its id alone
// never matches one known by its handle alone.
bool share_reference(const References& a, const References& b) {
  for (const auto& id : a.ids)
    if (std::find(b.ids.begin(), b.ids.end(), id) != b.ids.end()) return true;
  for (const auto& h : a.handles)
    for (const auto& other : b.handles)
      if (same_handle(h, other)) return true;
  return false;
}

// A followed channel is named by its address, and by its stored id where that is another.
const Channel* first_named(const std::vector<Channel>& channels, const References& refs,
                           const ServiceHosts& hosts) {
  if (refs.empty()) return nullptr;
  for (const Channel& c : channels) {
    References followed;
    followed.add_address(c.url, hosts);
    // The stored id goes through the same parser as the address, so it may add an id or a handle.
    if (c.id != c.url) followed.add_address(c.id, hosts);
    if (share_reference(refs, followed)) return &c;
  }
  return nullptr;
}

}  // namespace

std::string videos_json(const std::vector<Video>& videos) {
  std::string out;
  json::write(out, videos);
  return out;
}

// The record_json overloads let the follow template serialize either kind of record under one
// name; a further record type needs its own overload.
std::string record_json(const Channel& channel) {
  std::string out;
  json::write(out, channel);
  return out;
}

std::string record_json(const Playlist& playlist) {
  std::string out;
  json::write(out, playlist);
  return out;
}

std::string records_json(const std::vector<Channel>& channels) {
  std::string out;
  json::write(out, channels);
  return out;
}

std::string records_json(const std::vector<Playlist>& playlists) {
  std::string out;
  json::write(out, playlists);
  return out;
}

// The tests run from specific to general, and their order matters: home and results addresses also
// contain the service's domain, so the domain test would pass them through unchanged if it came
// first.
std::string page_target(std::string_view input, const ServiceHosts& hosts) {
  const std::string& web = hosts.video_web;
  std::string bare = std::string(scheme_of(web)) + "://" + hosts.video_domain;
  if (input == web + "/" || input == web || input == bare) return std::string(kDefaultSearch);

  if (input.starts_with("ytsearch")) {
    static constexpr std::array<std::string_view, 5> kBare = {
        "ytsearch:", "ytsearch10:", "ytsearch20:", "ytsearch50:", "ytsearch100:"};
    // A prefix without words has nothing to search for; "ytsearch5:cats", by contrast, goes out as
    // it came.
    if (std::find(kBare.begin(), kBare.end(), input) != kBare.end()) {
      return std::string(kDefaultSearch);
    }
    return std::string(input);
  }

  if (contains(input, "/results?search_query=")) {
    constexpr std::string_view kParam = "search_query=";
    // The value ends at the next "&", or at the end when there is none:
    // "/results?search_query=cat+videos&page=2" gives "ytsearch10:cat videos".
    std::string_view value = input.substr(input.find(kParam) + kParam.size());
    value = value.substr(0, value.find('&'));
    std::string words(value);
    std::replace(words.begin(), words.end(), '+', ' ');
    replace_all(words, "%20", " ");
    return "ytsearch10:" + words;
  }

  if (contains(input, hosts.video_domain) || contains(input, hosts.video_short_link_domain)) {
    return std::string(input);
  }
  return "ytsearch10:" + std::string(input);
}

// The first member present wins, in the order channel_url, uploader_id, channel_id. An uploader_id
// of "name" gives the web origin followed by "/@name/videos".
Result<std::string> channel_url_from_info(const nlohmann::json& info, const ServiceHosts& hosts) {
  if (auto url = json_string_member(info, "channel_url")) return std::move(*url);
  if (auto uploader = json_string_member(info, "uploader_id"))
    return hosts.video_web + "/" + handle_of(*uploader) + "/videos";
  if (auto id = json_string_member(info, "channel_id")) {
    return hosts.channel_url(*id);
  }
  return Error("Could not extract channel URL from video");
}

const Channel* followed_channel_of(const std::vector<Channel>& channels, const nlohmann::json& info,
                                   const ServiceHosts& hosts) {
  // Unlike channel_url_from_info, this gathers all three members, since the followed channel may
  // be stored under a different kind of reference than the first one present.
  References refs;
  if (auto url = json_string_member(info, "channel_url")) refs.add_address(*url, hosts);
  if (auto uploader = json_string_member(info, "uploader_id"))
    if (std::string handle = handle_of(*uploader); handle != "@") refs.handles.push_back(handle);
  if (auto id = json_string_member(info, "channel_id"); id && !id->empty())
    refs.ids.push_back(std::move(*id));
  return first_named(channels, refs, hosts);
}

const Channel* followed_channel_at(const std::vector<Channel>& channels, std::string_view url,
                                   std::string_view channel_id, const ServiceHosts& hosts) {
  References refs;
  refs.add_address(url, hosts);
  if (!channel_id.empty()) refs.ids.emplace_back(channel_id);
  return first_named(channels, refs, hosts);
}

std::string download_title(std::string_view file_path) {
  // The last component, with "." parts and trailing separators ignored.
  std::optional<std::string_view> name;
  // Walks the components and keeps the last real one, so "a/My clip.mp4/./" gives "My clip.mp4"
  // and then the title "My clip".
  size_t start = 0;
  while (start <= file_path.size()) {
    size_t end = file_path.find('/', start);
    if (end == std::string_view::npos) end = file_path.size();
    std::string_view part = file_path.substr(start, end - start);
    if (!part.empty() && part != ".") name = part;
    start = end + 1;
  }
  if (!name || *name == "..") return "Unknown";
  std::string_view stem = *name;
  size_t dot = stem.rfind('.');
  // Only the last extension goes: "talk.en.mp4" becomes "talk.en", while ".hidden" stays whole.
  if (dot != std::string_view::npos && dot != 0) stem = stem.substr(0, dot);
  if (!utf8::is_valid(stem)) return "Unknown";
  return std::string(stem);
}

void sort_videos_newest_first(std::vector<Video>& videos) {
  if (videos.size() < 2) return;
  // Each date is parsed once and kept beside its video, instead of being parsed again at every
  // comparison.
  struct Keyed {
    std::optional<rfc3339::Instant> when;
    Video video;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(videos.size());
  for (Video& v : videos) {
    std::optional<rfc3339::Instant> when;
    if (v.pub_date) {
      if (auto parsed = rfc3339::parse(*v.pub_date)) when = *parsed;
    }
    keyed.push_back({when, std::move(v)});
  }
  // Undated videos compare as equal to each other and after every dated one, which keeps the
  // ordering consistent and their original order intact. Instants are compared, not text: 11:00Z
  // is later than 12:00+02:00, which is 10:00Z.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (!a.when) return false;
    if (!b.when) return true;
    return *a.when > *b.when;
  });
  // The videos were moved out above, so every slot must be filled again here.
  for (size_t i = 0; i < keyed.size(); ++i) videos[i] = std::move(keyed[i].video);
}

}  // namespace vl::commands::library
