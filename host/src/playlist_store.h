// The followed playlists, kept in playlists.json in the application-data folder.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "framework/core/app_handle.h"
#include "src/json_store.h"
#include "src/models.h"

namespace vl {

// Holds only the file's path (and its process-wide lock); every operation reads the file afresh.
// Movable and cheap to copy; start-up registers it as std::shared_ptr<PlaylistStore>.
class PlaylistStore {
 public:
  // Creates the application-data folder when missing; neither reads nor creates the file.
  static Result<PlaylistStore> create(const AppHandle& app);
  // A store on an explicit file (tests).
  explicit PlaylistStore(std::filesystem::path file);

  const std::filesystem::path& file() const { return file_.path(); }

  // The playlists in file order; a missing file is an empty list.
  Result<std::vector<Playlist>> load() const;
  // Appends the playlist unless one with the same id is stored (then nothing is written).
  Result<void> add(Playlist playlist) const;
  // Takes out the first playlist with this id; nothing is written when there is none.
  Result<void> remove(std::string_view id) const;

 private:
  RecordListFile<Playlist> file_;
};

}  // namespace vl
