// Reading and changing the user's settings.

#include <string>

#include "src/commands/bodies.h"
#include "src/commands/library_support.h"
#include "src/stores/settings.h"

namespace vl::commands {

Answer get_settings(const Call& call) {
  VL_TRY_ASSIGN(auto store, need<SettingsStore>(call));
  VL_TRY_ASSIGN(Settings settings, store->load());
  return settings_to_value(settings);
}

Answer set_download_directory(const Call& call, const std::string& directory) {
  VL_TRY_ASSIGN(auto store, need<SettingsStore>(call));
  // Not checked here: the downloads check the folder when they use it.
  VL_TRY(store->set_download_directory(directory));
  return std::string("null");
}

Answer set_enable_quality_selection(const Call& call, bool enabled) {
  VL_TRY_ASSIGN(auto store, need<SettingsStore>(call));
  // One locked cycle, so a concurrent set_download_directory is not lost.
  VL_TRY(store->set_enable_quality_selection(enabled));
  return std::string("null");
}

}  // namespace vl::commands
