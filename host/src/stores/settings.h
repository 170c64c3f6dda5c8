// The user's two settings, kept in settings.json in the application-data folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/json.h"
#include "framework/core/app_handle.h"
#include "src/stores/json_store.h"

namespace vl {

struct Settings {
  std::optional<std::string> download_directory;  // none: not configured
  bool enable_quality_selection = false;

  friend bool operator==(const Settings&, const Settings&) = default;

  static constexpr auto json_fields() {
    return json::record<Settings>("Settings",
                                  json::field("download_directory", &Settings::download_directory),
                                  json::field("enable_quality_selection",
                                              &Settings::enable_quality_selection, json::kDefault));
  }
};

// The text of settings.json (object or two-element array form) to a record.
Result<Settings> parse_settings(std::string_view text);
// The compact JSON text given to the page:
// {"download_directory":<string|null>,"enable_quality_selection":<bool>}.
std::string settings_to_value(const Settings& settings);
// The file form: pretty, both keys, no line break at the end.
std::string settings_file_text(const Settings& settings);

// Holds only the file's path (and its process-wide lock). Movable and cheap to copy; start-up
// registers it as std::shared_ptr<SettingsStore>.
class SettingsStore {
 public:
  // Names this state in errors.
  static constexpr std::string_view kStateKey = "settings";

  // Creates the application-data folder when missing; neither reads nor creates the file.
  static Result<SettingsStore> create(const AppHandle& app);
  // A store on an explicit file (tests).
  explicit SettingsStore(std::filesystem::path file);

  const std::filesystem::path& file() const { return file_.path(); }

  // The defaults when the file is missing; an empty or damaged file is an error.
  Result<Settings> load() const;
  Result<void> save(const Settings& settings) const;
  // Loads, sets the folder exactly as given (an empty text stays an empty text) and saves.
  Result<void> set_download_directory(std::string_view directory) const;
  // Loads, sets the flag and saves, as one cycle under the file's lock (use this rather than
  // load() then save(), which another change could slip between).
  Result<void> set_enable_quality_selection(bool enabled) const;

 private:
  JsonFile file_;
};

}  // namespace vl
