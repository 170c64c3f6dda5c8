// The application's entry: the one place that knows both the window framework and the
// application. It hands the framework the application's package (identity, window, page, grants)
// and its start-up work, and the framework runs it.
#include <filesystem>
#include <memory>
#include <optional>

#include "app/embedded.h"
#include "app/icon.h"
#include "app/permissions.h"
#include "base/version.h"
#include "framework/core/fs_scope.h"
#include "framework/gtk/run.h"
#include "src/commands/dispatch.h"
#include "src/lib.h"
#include "src/stores/settings.h"
#include "src/video_server/video_server.h"

namespace vl {
namespace {

#ifdef VL_DEV_BUILD
constexpr std::string_view kDevOrigin = kDevServerOrigin;
#else
constexpr std::string_view kDevOrigin = "";
#endif

// The read scope follows the download directory stored in the settings at the time of a check.
FsScope::DirProvider settings_dir(const AppHandle& app) {
  return [app]() -> std::optional<std::filesystem::path> {
    std::shared_ptr<SettingsStore> store = app.state<SettingsStore>();
    if (!store) {
      auto created = SettingsStore::create(app);
      if (!created) return std::nullopt;
      store = std::make_shared<SettingsStore>(std::move(*created));
    }
    auto settings = store->load();
    if (!settings || !settings->download_directory) return std::nullopt;
    return std::filesystem::path(*settings->download_directory);
  };
}

void setup(const AppHandle& app, const RunContext& run) {
  fs_scope(app)->set_dir_provider(settings_dir(app));
  if (run.automation) {
    // A driven window (tests) must not hold the fixed video-server port that other tests of
    // the same run may want; it serves on a free one.
    SetupOptions options;
    options.video_server_port = 0;
    if (auto r = try_setup_app(app, options); !r) exit_on_fatal_setup_error(r.error());
  } else {
    setup_app(app);
  }
}

AppConfig package() {
  AppConfig c;
  c.info.name = "Vidlarn";
  c.info.identifier = "com.olvo.vidlarn";
  c.info.major = kVersionMajor;
  c.info.minor = kVersionMinor;
  c.info.patch = kVersionPatch;
  c.info.version = kVersion;
  c.window.label = std::string(kMainWindow);
  c.window.title = "Vidlarn";
  c.window.width = 1200;
  c.window.height = 800;
  c.window.draw_icon = &draw_mark;
  c.scheme = std::string(kAppScheme);
  c.assets = &embedded_assets();
  c.dev_origin = std::string(kDevOrigin);
  c.permissions = permissions();
  c.dispatcher = &dispatch_command;
  c.setup = &setup;
  c.lock_file = "vidlarn.lock";
  c.already_running = "Vidlarn is already running";
  return c;
}

}  // namespace
}  // namespace vl

int main(int argc, char** argv) {
  static const vl::AppConfig config = vl::package();
  return vl::run(argc, argv, config);
}
