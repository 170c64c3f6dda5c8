// Channel and playlist loading: turning what the user typed for a channel or playlist into its
// record and its videos, through the service's pages and yt-dlp's flat listings.
//
// Every function here that fetches a page or runs yt-dlp blocks until it is done: call it from
// a blocking worker (Runtime::spawn_blocking), never from the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "framework/core/app_handle.h"
#include "src/stores/models.h"
#include "src/tools/service_hosts.h"

namespace vl {

class YtDlpManager;

// The page client's User-Agent and redirect limit (a sixth redirect fails the request).
inline constexpr std::string_view kPageUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";
inline constexpr long kPageMaxRedirects = 5;

inline constexpr std::string_view kVideoLoadProgressEvent = "video-load-progress";

// Payload of "video-load-progress"; keys in declaration order.
struct VideoLoadProgress {
  std::string phase;
  std::string message;
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::optional<std::string> video_title;

  // Compact JSON object: {"phase":..,"message":..,"current":..,"total":..,"video_title":..}.
  std::string to_json() const;
};

// ---- Loaders ----

// The channel record and its videos (uploads, then past livestreams). With `app`, sends the four
// "video-load-progress" events. The record's id and url are `input` exactly as given. With
// `resolved_id`, a successful load also gives the channel id that `input` resolved to.
Result<std::pair<Channel, std::vector<Video>>> load_channel_videos(
    const std::string& input, const std::optional<AppHandle>& app, const YtDlpManager& ytdlp,
    std::string* resolved_id = nullptr);

// The channel record of a load from its uploads listing: id and url are `input`; the title is
// "channel", else "uploader", else "Unknown Channel"; the image is the last thumbnail. A missing
// image or an unknown title is looked up on the channel's page (any failure of the page passed
// over), and a still missing image becomes the avatar address of `channel_id`.
Channel channel_from_listing(const std::string& input, const std::string& channel_id,
                             const nlohmann::json& listing, const ServiceHosts& hosts);

// The playlist named by the "list=" parameter of `input`, and its videos. Sends no events.
Result<std::pair<Playlist, std::vector<Video>>> load_playlist_videos(const std::string& input,
                                                                     const YtDlpManager& ytdlp);

// ---- Channel references ----

// Classifies the input: a channel id ("UC" + 22), "@handle" or "c/name". Error:
// "Could not extract channel ID from URL: {input}".
Result<std::string> extract_channel_id(std::string_view input,
                                       const ServiceHosts& hosts = service_hosts());

// Whether a reference from extract_channel_id must be resolved through its page.
bool needs_page_resolution(std::string_view reference);

// Fetches the handle or custom-name page at `address` (within `hosts.document_limits`) and reads
// the channel id from it. Errors: the HTTP client's, "Failed to fetch URL: {status line}",
// "Could not find channel ID in page HTML".
Result<std::string> resolve_channel_page_id(const std::string& address,
                                            const ServiceHosts& hosts = service_hosts());

// "UC..." becomes "UU..."; any other id is returned unchanged.
std::string uploads_playlist_id(std::string_view channel_id);

// The "list=" parameter of `input`. Error: "Could not extract playlist ID from URL: {input}".
Result<std::string> extract_playlist_id(std::string_view input);

// ---- Entries to videos ----

// One flat-listing entry as a video of `kind`; none for a null entry or one without an id.
std::optional<Video> entry_to_video(const nlohmann::json& entry, VideoKind kind,
                                    const ServiceHosts& hosts = service_hosts());
// The videos of the entries that convert, in entry order.
std::vector<Video> entries_to_videos(const nlohmann::json& entries, VideoKind kind,
                                     const ServiceHosts& hosts = service_hosts());
// The playlist loader's variant: no "webpage_url" or "thumbnail" fallback, and no kind.
std::optional<Video> playlist_entry_to_video(const nlohmann::json& entry,
                                             const ServiceHosts& hosts = service_hosts());

// ---- Helpers shared with the downloads commands ----

// Sends one "video-load-progress" event when `app` is given; a failed emit is ignored.
void emit_video_load_progress(const std::optional<AppHandle>& app, std::string_view phase,
                              std::string_view message, std::uint64_t current, std::uint64_t total,
                              const std::optional<std::string>& video_title = std::nullopt);

// The videos of one tab ("streams", ...) of a channel page, each of `kind`.
Result<std::vector<Video>> fetch_channel_tab_videos(const std::string& channel_id,
                                                    std::string_view tab, VideoKind kind,
                                                    const YtDlpManager& ytdlp);

// Uploads whose id is not among the livestreams, in order, then every livestream.
std::vector<Video> merge_videos(std::vector<Video> uploads, std::vector<Video> livestreams);

// `channel` when present, else the listing's "uploader" string, else none.
std::optional<std::string> uploader_or(std::optional<std::string> channel,
                                       const nlohmann::json& listing);

// The "url" string of the last element of `thumbnails` (an empty string counts); none for a
// missing or empty array or a last element without a string "url".
std::optional<std::string> last_thumbnail_url(const nlohmann::json* thumbnails);

// Parses yt-dlp output; a failure gives the reader's own description of the fault. More than
// 127 nested arrays and objects fail with "recursion limit exceeded at line L column C".
Result<nlohmann::json> parse_listing_json(std::string_view text);
// "Failed to parse {tab} tab JSON: {reader message}"
Error tab_json_parse_error(std::string_view tab, const Error& reader_error);
// "Failed to parse playlist JSON: {reader message}"
Error playlist_json_parse_error(const Error& reader_error);

// The listing written as in error texts: two-space indent, object keys in ascending order.
std::string pretty_listing(const nlohmann::json& listing);

}  // namespace vl
