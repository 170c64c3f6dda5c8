// Shared pieces of the library, browsing and settings commands.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "framework/core/app_handle.h"
#include "src/stores/models.h"
#include "src/tools/service_hosts.h"

namespace vl::commands::library {

std::string videos_json(const std::vector<Video>& videos);
std::string record_json(const Channel& channel);
std::string record_json(const Playlist& playlist);
std::string records_json(const std::vector<Channel>& channels);
std::string records_json(const std::vector<Playlist>& playlists);

// The followed channels or playlists, over their store.

// Adds the loaded record unless its id is followed already (the stored record is then kept
// as it is), and answers the record as loaded.
template <class Store, class Record>
Result<std::string> follow(const Store& store, const Record& loaded) {
  VL_TRY(store.add(loaded));
  return record_json(loaded);
}

template <class Store>
Result<std::string> list_followed(const Store& store) {
  VL_TRY_ASSIGN(auto records, store.load_shared());
  return records_json(*records);
}

// Null whether or not the id was followed; cached video lists stay.
template <class Store>
Result<std::string> unfollow(const Store& store, std::string_view id) {
  VL_TRY(store.remove(id));
  return std::string("null");
}

// The yt-dlp target for what the page browser sends: the service's home address and bare
// search prefixes become the default search, a search-results address becomes a search for its
// words, addresses of the service pass unchanged, and anything else is searched for.
std::string page_target(std::string_view input, const ServiceHosts& hosts);

// The channel page address from a video's information document (already parsed), or the error
// "Could not extract channel URL from video".
Result<std::string> channel_url_from_info(const nlohmann::json& info, const ServiceHosts& hosts);

// Followed channels are recognised by reference, not by the text of their address: what a
// followed channel's address names (extract_channel_id), and its stored id where that is another
// id, against the references of the other side. Channel ids compare exactly, handles without
// regard to ASCII case (as the service treats them). Custom and user names both read as "c/" and
// only their pages tell them apart, so they are not compared. The first match in stored order
// wins.

// The followed channel that a video's information document names: by the reference in its
// `channel_url`, by `uploader_id` (a handle, with or without its "@") or by `channel_id`. None
// when no followed channel matches.
const Channel* followed_channel_of(const std::vector<Channel>& channels, const nlohmann::json& info,
                                   const ServiceHosts& hosts);

// The followed channel that the address `url` names, or whose channel id is `channel_id` (the id
// that `url` resolved to). None when no followed channel matches.
const Channel* followed_channel_at(const std::vector<Channel>& channels, std::string_view url,
                                   std::string_view channel_id, const ServiceHosts& hosts);

// The title of a downloaded file: the stem of the last component of `file_path`, or "Unknown".
std::string download_title(std::string_view file_path);

// Latest instant first; videos whose pub_date is missing or not RFC 3339 go last. Stable.
void sort_videos_newest_first(std::vector<Video>& videos);

}  // namespace vl::commands::library
