// The bodies of the 35 commands. Each takes its call (the application, for state and events) and
// its arguments in declared order, and answers the compact JSON text of its result ("null" when
// it has none) or an error whose outermost message becomes the error text.
#pragma once

#include <optional>
#include <string>

#include "framework/core/command_table.h"

namespace vl::commands {

// Channels, playlists, video lists, browsing, settings, yt-dlp, ad-hoc listing.
Answer add_channel(const Call& call, const std::string& url);
Answer get_channels(const Call& call);
Answer remove_channel(const Call& call, const std::string& id);
Answer add_playlist(const Call& call, const std::string& url);
Answer get_playlists(const Call& call);
Answer remove_playlist(const Call& call, const std::string& id);
Answer get_videos(const Call& call, const std::string& url);
Answer refresh_channel_videos(const Call& call, const std::string& url);
Answer get_playlist_videos(const Call& call, const std::string& url);
Answer refresh_playlist_videos(const Call& call, const std::string& url);
Answer extract_videos_from_page(const Call& call, const std::string& url);
Answer get_channel_url_from_video(const Call& call, const std::string& video_url);
Answer get_settings(const Call& call);
Answer set_download_directory(const Call& call, const std::string& directory);
Answer set_enable_quality_selection(const Call& call, bool enabled);
Answer update_ytdlp(const Call& call);
Answer get_ytdlp_version(const Call& call);
Answer get_adhoc_downloads(const Call& call);

// Downloads, queue and media.
Answer add_to_queue(const Call& call, const std::string& video_id, const std::string& video_url,
                    const std::string& video_title, const std::string& channel_id,
                    const std::string& channel_name, const std::optional<std::string>& format_id);
Answer add_direct_to_queue(const Call& call, const std::string& video_url);
Answer get_queue(const Call& call);
Answer remove_from_queue(const Call& call, const std::string& video_id);
Answer download_video(const Call& call, const std::string& video_url, const std::string& format_id,
                      const std::string& video_id, const std::string& channel_id,
                      const std::string& channel_name, const std::string& video_title);
Answer download_video_direct(const Call& call, const std::string& video_url);
Answer cancel_download(const Call& call, const std::string& video_id);
Answer get_video_formats(const Call& call, const std::string& video_url);
Answer is_video_downloaded(const Call& call, const std::string& video_id);
Answer get_download_path(const Call& call, const std::string& video_id);
Answer verify_video_file(const Call& call, const std::string& video_id);
Answer delete_downloaded_video(const Call& call, const std::string& video_id);
Answer delete_orphan_files(const Call& call);
Answer convert_video_to_mp3(const Call& call, const std::string& video_id,
                            const std::string& video_path);
Answer has_mp3_file(const Call& call, const std::string& video_id);
Answer get_mp3_path(const Call& call, const std::string& video_id);

// Local video server.
Answer get_video_url(const Call& call, const std::string& video_id);

}  // namespace vl::commands
