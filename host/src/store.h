// The followed channels, kept in channels.json in the application-data folder.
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
// Movable and cheap to copy; start-up registers it as std::shared_ptr<ChannelStore>.
class ChannelStore {
 public:
  // Creates the application-data folder when missing; neither reads nor creates the file.
  static Result<ChannelStore> create(const AppHandle& app);
  // A store on an explicit file (tests).
  explicit ChannelStore(std::filesystem::path file);

  const std::filesystem::path& file() const { return file_.path(); }

  // The channels in file order; a missing file is an empty list. An unreadable or invalid file
  // is an error (the JSON reader's message with its position).
  Result<std::vector<Channel>> load() const;
  // Appends the channel unless one with the same id is stored (then nothing is written).
  Result<void> add(Channel channel) const;
  // Takes out the first channel with this id; nothing is written when there is none.
  Result<void> remove(std::string_view id) const;

 private:
  RecordListFile<Channel> file_;
};

}  // namespace vl
