#include "src/playlist_store.h"

namespace vl {

Result<PlaylistStore> PlaylistStore::create(const AppHandle& app) {
  VL_TRY_ASSIGN(auto file, app_data_file(app, "playlists.json"));
  return PlaylistStore(std::move(file));
}

PlaylistStore::PlaylistStore(std::filesystem::path file) : file_(std::move(file)) {}

namespace {

Result<std::vector<Playlist>> load_locked(const JsonFile& file) {
  VL_TRY_ASSIGN(auto text, file.read());
  if (!text) return std::vector<Playlist>();
  return json::parse<std::vector<Playlist>>(*text);
}

}  // namespace

Result<std::vector<Playlist>> PlaylistStore::load() const {
  auto guard = file_.lock();
  return load_locked(file_);
}

Result<void> PlaylistStore::add(Playlist playlist) const {
  auto guard = file_.lock();
  VL_TRY_ASSIGN(auto list, load_locked(file_));
  for (const auto& c : list)
    if (c.id == playlist.id) return ok();
  list.push_back(std::move(playlist));
  return file_.replace(json::to_string_pretty(list));
}

Result<void> PlaylistStore::remove(std::string_view id) const {
  auto guard = file_.lock();
  VL_TRY_ASSIGN(auto list, load_locked(file_));
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->id == id) {
      list.erase(it);
      return file_.replace(json::to_string_pretty(list));
    }
  }
  return ok();
}

}  // namespace vl
