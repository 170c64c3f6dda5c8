// Following, listing and unfollowing playlists.

#include <string>

#include "src/commands/bodies.h"
#include "src/commands/library_support.h"
#include "src/playlist_store.h"
#include "src/rss_handler.h"
#include "src/ytdlp.h"

namespace vl::commands {

using library::need_state;

Answer add_playlist(const AppHandle& app, const std::string& url) {
  VL_TRY_ASSIGN(auto store, need_state<PlaylistStore>(app, "playlistStore", "add_playlist"));
  VL_TRY_ASSIGN(auto ytdlp, need_state<YtDlpManager>(app, "ytdlp", "add_playlist"));
  // Only the record is kept; its video_count is all that remains of the list.
  VL_TRY_ASSIGN(auto loaded, load_playlist_videos(url, *ytdlp));
  Playlist& playlist = loaded.first;
  VL_TRY(store->add(playlist));
  std::string out;
  playlist.serialize(out);
  return out;
}

Answer get_playlists(const AppHandle& app) {
  VL_TRY_ASSIGN(auto store, need_state<PlaylistStore>(app, "playlistStore", "get_playlists"));
  VL_TRY_ASSIGN(auto playlists, store->load());
  std::string out;
  write_playlist_list(playlists, out);
  return out;
}

Answer remove_playlist(const AppHandle& app, const std::string& id) {
  VL_TRY_ASSIGN(auto store, need_state<PlaylistStore>(app, "playlistStore", "remove_playlist"));
  VL_TRY(store->remove(id));
  return std::string("null");
}

}  // namespace vl::commands
