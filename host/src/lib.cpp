#include "src/lib.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "base/log.h"
#include "src/downloads/active_downloads.h"
#include "src/downloads/download_core.h"
#include "src/stores/downloads.h"
#include "src/stores/file_mapping.h"
#include "src/stores/playlist_store.h"
#include "src/stores/queue.h"
#include "src/stores/settings.h"
#include "src/stores/store.h"
#include "src/stores/video_cache.h"
#include "src/tools/ffmpeg.h"
#include "src/tools/ytdlp.h"
#include "src/video_server/video_server.h"

namespace vl {

namespace {

// Stores are returned by value, the managers already shared; both end up shared state.
template <class T>
std::shared_ptr<T> into_shared(T&& value) {
  return std::make_shared<T>(std::forward<T>(value));
}
template <class T>
std::shared_ptr<T> into_shared(std::shared_ptr<T>&& value) {
  return std::move(value);
}

// Creates one value with `create(app)` and registers it; on failure the error under `fatal`.
template <class Create>
Result<void> create_and_register(const AppHandle& app, Create create, const char* fatal) {
  auto made = create(app);
  if (!made) return std::move(made).error().context(fatal);
  app.manage(into_shared(std::move(made).value()));
  return ok();
}

// Makes sure yt-dlp is installed; a failure is reported and the task ends.
void ytdlp_startup_task(const AppHandle& app) {
  auto manager = app.state<YtDlpManager>();
  if (!manager) return;
  if (auto r = manager->ensure_ytdlp(); !r)
    log::error_line("Failed to initialize yt-dlp: " + r.error().message());
}

void ffmpeg_startup_task(const AppHandle& app) {
  auto manager = app.state<FFmpegManager>();
  if (!manager) return;
  if (auto r = manager->ensure_ffmpeg(); !r)
    log::error_line("Failed to initialize FFmpeg: " + r.error().message());
}

// Parses the cached list of every followed channel into the cache's memory; a list that cannot be
// read is left for the command that asks for it to report.
void warm_video_cache(const AppHandle& app) {
  auto channels = app.state<ChannelStore>();
  auto cache = app.state<VideoCache>();
  if (!channels || !cache) return;
  auto followed = channels->load_shared();
  if (!followed) return;
  for (const Channel& channel : **followed) (void)cache->load_shared(channel.url);
}

}  // namespace

Result<void> try_setup_app(const AppHandle& app, const SetupOptions& options) {
  VL_TRY(create_and_register(app, &ChannelStore::create, "Failed to initialize store"));
  VL_TRY(create_and_register(app, &PlaylistStore::create, "Failed to initialize playlist store"));
  VL_TRY(create_and_register(app, &SettingsStore::create, "Failed to initialize settings store"));
  VL_TRY(create_and_register(app, &DownloadsStore::create, "Failed to initialize downloads store"));
  VL_TRY(create_and_register(app, &FileMapping::create, "Failed to initialize file mapping"));
  VL_TRY(create_and_register(app, &QueueStore::create, "Failed to initialize queue store"));
  VL_TRY(create_and_register(app, &VideoCache::create, "Failed to initialize video cache"));
  const ServiceHosts hosts = options.hosts.value_or(service_hosts());
  VL_TRY(create_and_register(
      app, [&](const AppHandle& a) { return YtDlpManager::create(a, hosts); },
      "Failed to initialize yt-dlp manager"));
  VL_TRY(create_and_register(
      app, [&](const AppHandle& a) { return FFmpegManager::create(a, hosts); },
      "Failed to initialize FFmpeg manager"));

  // The map is in place before the worker starts, so its first download always finds it.
  app.manage(std::make_shared<ActiveDownloads>());
  // Before any download starts: a yt-dlp that a killed host left running would go on writing
  // into the files its video's next run continues.
  settle_interrupted_runs(app);
  if (options.start_queue_worker) start_queue_worker(app, options.queue_worker);
  if (options.start_video_server) start_video_server(app, options.video_server_port);
  if (options.start_tool_tasks) {
    app.runtime().spawn_blocking([app] { ytdlp_startup_task(app); });
    app.runtime().spawn_blocking([app] { ffmpeg_startup_task(app); });
  }
  if (options.warm_video_cache) app.runtime().spawn_blocking([app] { warm_video_cache(app); });
  return ok();
}

void exit_on_fatal_setup_error(const Error& error) {
  log::error_line(error.with_causes());
  log::flush();
  std::fflush(nullptr);
  // The runtime's and the window's threads are running: end without static destructors, which
  // could pull state from under them.
  std::_Exit(1);
}

void setup_app(const AppHandle& app) {
  if (auto r = try_setup_app(app); !r) exit_on_fatal_setup_error(r.error());
}

}  // namespace vl
