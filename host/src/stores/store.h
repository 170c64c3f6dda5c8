// The followed channels, kept in channels.json in the application-data folder.
#pragma once

#include "framework/core/app_handle.h"
#include "src/stores/json_store.h"
#include "src/stores/models.h"

namespace vl {

template <>
inline constexpr std::string_view kRecordListFile<Channel> = "channels.json";
template <>
inline constexpr std::string_view kRecordListStateKey<Channel> = "store";

using ChannelStore = RecordListStore<Channel>;

}  // namespace vl
