/*
 * Reads and writes the settings record as JSON, turning it into compact text for callers and
 * indented text for the file. The two setters change one field by a read, modify and write cycle
 * under the file's lock, so neither can overwrite the other's change with an older record. A read
 * that fails ends the cycle before anything is written.
 */
#include "src/stores/settings.h"

namespace vl {

Result<Settings> parse_settings(std::string_view text) { return json::parse<Settings>(text); }

std::string settings_to_value(const Settings& settings) { return json::to_string(settings); }

std::string settings_file_text(const Settings& settings) {
  return json::to_string_pretty(settings);
}

Result<SettingsStore> SettingsStore::create(const AppHandle& app) {
  VL_TRY_ASSIGN(auto file, app_data_file(app, "settings.json"));
  return SettingsStore(std::move(file));
}

SettingsStore::SettingsStore(std::filesystem::path file) : file_(std::move(file)) {}

Result<Settings> SettingsStore::load() const { return read_json<Settings>(file_); }

Result<void> SettingsStore::save(const Settings& settings) const {
  auto guard = file_.lock();
  return write_json(file_, settings, settings_file_text(settings));
}

Result<void> SettingsStore::set_download_directory(std::string_view directory) const {
  auto guard = file_.lock();
  VL_TRY_ASSIGN(auto settings, read_json<Settings>(file_));
  settings.download_directory = std::string(directory);
  // The text is built before the record is moved from, since the order in which call arguments are
  // evaluated is unspecified.
  std::string text = settings_file_text(settings);
  return write_json(file_, std::move(settings), text);
}

Result<void> SettingsStore::set_enable_quality_selection(bool enabled) const {
  auto guard = file_.lock();
  VL_TRY_ASSIGN(auto settings, read_json<Settings>(file_));
  settings.enable_quality_selection = enabled;
  std::string text = settings_file_text(settings);
  return write_json(file_, std::move(settings), text);
}

}  // namespace vl
