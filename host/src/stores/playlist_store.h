// The followed playlists, kept in playlists.json in the application-data folder.
#pragma once

#include "framework/core/app_handle.h"
#include "src/stores/json_store.h"
#include "src/stores/models.h"

namespace vl {

template <>
inline constexpr std::string_view kRecordListFile<Playlist> = "playlists.json";
template <>
inline constexpr std::string_view kRecordListStateKey<Playlist> = "playlistStore";

using PlaylistStore = RecordListStore<Playlist>;

}  // namespace vl
