// Video id to downloaded file, kept in the SQLite database file_mapping.db.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "framework/core/app_handle.h"

namespace vl {

// One connection behind one mutex; every statement is prepared, run and released within a call.
// Move-only; start-up registers it as std::shared_ptr<FileMapping>. Errors carry SQLite's or the
// file system's message with no prefix.
class FileMapping {
 public:
  // Names this state in errors.
  static constexpr std::string_view kStateKey = "fileMapping";

  // Creates the application-data folder when missing, opens or creates file_mapping.db there and
  // makes sure the table exists.
  static Result<FileMapping> create(const AppHandle& app);
  // The same on an explicit database file (tests).
  static Result<FileMapping> open(const std::filesystem::path& db_file);

  FileMapping(FileMapping&&) noexcept;
  FileMapping& operator=(FileMapping&&) noexcept;
  ~FileMapping();

  // Writes (or replaces) the row of the video id; created_at is the current UTC time. The row of
  // any other video with the same file path goes in the same transaction.
  Result<void> add_mapping(std::string_view video_id, std::string_view normalized_filename,
                           std::string_view original_filename, std::string_view file_path) const;
  // The stored path, or none when no row has the id.
  Result<std::optional<std::string>> get_file_path(std::string_view video_id) const;
  // Deletes the row; an id without a row is no error.
  Result<void> remove_mapping(std::string_view video_id) const;

 private:
  struct State;
  explicit FileMapping(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vl
