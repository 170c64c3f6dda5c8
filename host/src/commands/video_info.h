// A pasted video address: its watch address, yt-dlp's information record for it, and the title
// and id read from that record. Shared by the direct download and queueing by address.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "src/tools/service_hosts.h"
#include "src/tools/ytdlp.h"

namespace vl::commands::media {

// The service's watch address for a pasted "watch?v=" or short-link address (the id cut at "&",
// "?" or after 11 bytes, never inside a character); any other text unchanged.
std::string watch_url_from_input(std::string_view input, const ServiceHosts& hosts);

// Runs yt-dlp's single-video query and parses its output. A failed run becomes one of the fixed
// sentences (private, unavailable, age check, access denied, not found) or carries yt-dlp's own
// output.
Result<nlohmann::json> query_video_info(const YtDlpManager& ytdlp, const std::string& watch_url);

// The failure text of a query that exited with `exit_code` (not 0); `err` and `out` are the
// decoded streams.
std::string video_info_failure(int exit_code, std::string_view err, std::string_view out);

struct TitleAndId {
  std::string title;
  std::string id;
};
// "Failed to get video title" / "Failed to get video ID" when a member is not a text.
Result<TitleAndId> video_title_and_id(const nlohmann::json& record);

}  // namespace vl::commands::media
