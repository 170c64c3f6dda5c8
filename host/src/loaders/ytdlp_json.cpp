/*
 * Maps a parsed yt-dlp document to Video records. videos_from_ytdlp_json decides whether the
 * document is a list or a single video, and video_from_ytdlp_entry builds each record or gives
 * none, in which case the element is dropped without an error.
 */
#include "src/loaders/ytdlp_json.h"

#include "src/loaders/rss_handler.h"
#include "src/loaders/video_metadata.h"

namespace vl {

using njson = nlohmann::json;

std::optional<Video> video_from_ytdlp_entry(const njson& entry, const ServiceHosts& hosts) {
  auto id = json_string_member(entry, "id");
  if (!id) return std::nullopt;
  auto title = json_string_member(entry, "title");
  if (!title) return std::nullopt;
  Video v;
  v.id = std::move(*id);
  v.title = std::move(*title);
  // An empty string counts as present, so the fallbacks run only when the member is missing or not
  // a string.
  if (auto url = json_string_member(entry, "url"))
    v.link = std::move(*url);
  else if (auto page = json_string_member(entry, "webpage_url"))
    v.link = std::move(*page);
  else
    v.link = hosts.watch_url(v.id);
  if (auto thumb = json_string_member(entry, "thumbnail"))
    v.thumbnail = std::move(thumb);
  else
    v.thumbnail = last_thumbnail_url(json_member(entry, "thumbnails"));
  v.description = json_string_member(entry, "description");
  v.pub_date = extract_published_date(entry);
  v.duration = extract_duration(entry);
  v.metadata_checked = false;
  v.video_kind = std::nullopt;
  return v;
}

std::vector<Video> videos_from_ytdlp_json(const njson& document, const ServiceHosts& hosts) {
  std::vector<Video> out;
  if (const njson* entries = json_member(document, "entries"); entries && entries->is_array()) {
    for (const njson& e : *entries) {
      if (e.is_null()) continue;
      if (auto v = video_from_ytdlp_entry(e, hosts)) out.push_back(std::move(*v));
    }
    return out;
  }
  // Without this test, a playlist with an id and a title but no entries array would come back as
  // one video.
  if (json_string_member(document, "_type") == "playlist") return out;
  if (auto v = video_from_ytdlp_entry(document, hosts)) out.push_back(std::move(*v));
  return out;
}

}  // namespace vl
