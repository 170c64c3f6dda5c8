/*
 * Ties the playlist type to playlists.json: create obtains the path, or returns the error, and the
 * other methods hand their work unchanged to the shared record list file.
 */
#include "src/playlist_store.h"

namespace vl {

Result<PlaylistStore> PlaylistStore::create(const AppHandle& app) {
  VL_TRY_ASSIGN(auto file, app_data_file(app, "playlists.json"));
  return PlaylistStore(std::move(file));
}

PlaylistStore::PlaylistStore(std::filesystem::path file) : file_(std::move(file)) {}

Result<std::vector<Playlist>> PlaylistStore::load() const { return file_.load(); }

Result<void> PlaylistStore::add(Playlist playlist) const { return file_.add(std::move(playlist)); }

Result<void> PlaylistStore::remove(std::string_view id) const { return file_.remove_first(id); }

}  // namespace vl
