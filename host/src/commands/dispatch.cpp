/*
 * Connects the command names that the page sends with the functions that answer them. One table
 * pairs each name with its function and argument keys, and dispatch_command passes that table, the
 * application handle and the call to the shared dispatcher. A new command therefore needs a row
 * here as well as its function.
 */
#include "src/commands/dispatch.h"

#include "src/commands/bodies.h"

namespace vl {

namespace commands {

// Built on the first call and reused afterwards; C++ guarantees that concurrent first calls build
// a local static once. The keys in a row follow the order of the function's parameters, so rows
// with the same keys can differ: add_to_queue starts with videoId, download_video with videoUrl.
const CommandTable& command_table() {
  static const CommandTable table({
      command<&add_channel>("add_channel", "url"),
      command<&get_channels>("get_channels"),
      command<&remove_channel>("remove_channel", "id"),
      command<&add_playlist>("add_playlist", "url"),
      command<&get_playlists>("get_playlists"),
      command<&remove_playlist>("remove_playlist", "id"),
      command<&get_videos>("get_videos", "url"),
      command<&refresh_channel_videos>("refresh_channel_videos", "url"),
      command<&get_playlist_videos>("get_playlist_videos", "url"),
      command<&refresh_playlist_videos>("refresh_playlist_videos", "url"),
      command<&extract_videos_from_page>("extract_videos_from_page", "url"),
      command<&get_channel_url_from_video>("get_channel_url_from_video", "videoUrl"),
      command<&get_settings>("get_settings"),
      command<&set_download_directory>("set_download_directory", "directory"),
      command<&set_enable_quality_selection>("set_enable_quality_selection", "enabled"),
      command<&update_ytdlp>("update_ytdlp"),
      command<&get_ytdlp_version>("get_ytdlp_version"),
      command<&get_adhoc_downloads>("get_adhoc_downloads"),
      command<&add_to_queue>("add_to_queue", "videoId", "videoUrl", "videoTitle", "channelId",
                             "channelName", "formatId"),
      command<&add_direct_to_queue>("add_direct_to_queue", "videoUrl"),
      command<&get_queue>("get_queue"),
      command<&remove_from_queue>("remove_from_queue", "videoId"),
      command<&download_video>("download_video", "videoUrl", "formatId", "videoId", "channelId",
                               "channelName", "videoTitle"),
      command<&download_video_direct>("download_video_direct", "videoUrl"),
      command<&cancel_download>("cancel_download", "videoId"),
      command<&get_video_formats>("get_video_formats", "videoUrl"),
      command<&is_video_downloaded>("is_video_downloaded", "videoId"),
      command<&get_download_path>("get_download_path", "videoId"),
      command<&verify_video_file>("verify_video_file", "videoId"),
      command<&delete_downloaded_video>("delete_downloaded_video", "videoId"),
      command<&delete_orphan_files>("delete_orphan_files"),
      command<&convert_video_to_mp3>("convert_video_to_mp3", "videoId", "videoPath"),
      command<&has_mp3_file>("has_mp3_file", "videoId"),
      command<&get_mp3_path>("get_mp3_path", "videoId"),
      command<&get_video_url>("get_video_url", "videoId"),
  });
  return table;
}

}  // namespace commands

// The call is taken by value and moved on into the dispatcher. A caller that gets false must still
// have the name and a way to respond, so it has to keep them before giving the call away.
bool dispatch_command(const AppHandle& app, CommandCall call) {
  return commands::dispatch_with(commands::command_table(), app, std::move(call));
}

}  // namespace vl
