// Reading and changing the user's settings.

#include <string>

#include "src/commands/bodies.h"
#include "src/commands/library_support.h"
#include "src/stores/settings.h"

namespace vl::commands {

using library::need_state;

Answer get_settings(const AppHandle& app) {
  VL_TRY_ASSIGN(auto store, need_state<SettingsStore>(app, "settings", "get_settings"));
  VL_TRY_ASSIGN(Settings settings, store->load());
  return settings_to_value(settings);
}

Answer set_download_directory(const AppHandle& app, const std::string& directory) {
  VL_TRY_ASSIGN(auto store, need_state<SettingsStore>(app, "settings", "set_download_directory"));
  // Not checked here: the downloads check the folder when they use it.
  VL_TRY(store->set_download_directory(directory));
  return std::string("null");
}

Answer set_enable_quality_selection(const AppHandle& app, bool enabled) {
  VL_TRY_ASSIGN(auto store,
                need_state<SettingsStore>(app, "settings", "set_enable_quality_selection"));
  // One locked cycle, so a concurrent set_download_directory is not lost.
  VL_TRY(store->set_enable_quality_selection(enabled));
  return std::string("null");
}

}  // namespace vl::commands
