// Video lists from yt-dlp's "-J --flat-playlist" documents of pages and searches.
#pragma once

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/stores/models.h"
#include "src/tools/service_hosts.h"

namespace vl {

// The videos of the document's "entries" (null and unmappable elements left out); none for a
// playlist without entries; otherwise the document itself read as one video. Never fails.
std::vector<Video> videos_from_ytdlp_json(const nlohmann::json& document,
                                          const ServiceHosts& hosts = service_hosts());

// One entry as a video; none when "id" or "title" is not a string. Unlike the loaders' mapping,
// no id is read from the address, no title or thumbnail is made up, and no kind is set.
std::optional<Video> video_from_ytdlp_entry(const nlohmann::json& entry,
                                            const ServiceHosts& hosts = service_hosts());

}  // namespace vl
