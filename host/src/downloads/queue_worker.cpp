#include "src/downloads/queue_worker.h"

#include <thread>

#include "src/downloads/download_core.h"
#include "src/downloads/download_names.h"
#include "src/stores/settings.h"

namespace vl {

Result<void> run_queued_download(const AppHandle& app, const QueueItem& item,
                                 std::shared_ptr<DownloadControl> control) {
  auto settings = app.state<SettingsStore>();
  if (!settings) return Error("state `settings` is not registered");
  VL_TRY_ASSIGN(auto directory, checked_download_directory(*settings));
  VL_TRY_ASSIGN(auto services, DownloadServices::from_app(app));
  DownloadRequest request;
  request.video_id = item.video_id;
  request.video_url = item.video_url;
  request.title = item.video_title;
  request.format_id = item.format_id;
  request.record_channel_id = item.channel_id;
  request.folder_name = queued_folder_name(item.channel_id, item.channel_name);
  request.reader = OutputReader::Queued;
  request.texts = FailureTexts::Standard;
  request.pause = std::chrono::milliseconds(500);
  request.control = std::move(control);
  return run_download(services, directory, request);
}

void process_download_queue(const AppHandle& app, const QueueWorkerOptions& options) {
  auto stopped = [&] { return options.stop && options.stop->fired(); };
  auto pause = [&](std::chrono::milliseconds d) {
    if (options.stop) return options.stop->sleep_for(d);
    std::this_thread::sleep_for(d);
    return false;
  };
  auto updated = [&] { app.emit(kQueueUpdatedEvent, "null"); };

  // An item left Downloading by a run that ended mid-download would hold the queue for ever:
  // nothing is downloading it now, so it waits again.
  if (auto store = app.state<QueueStore>()) {
    if (auto n = store->requeue_downloading(); n && *n > 0) updated();
  }

  while (!stopped()) {
    // The state goes away at shutdown; then so does the worker.
    auto store = app.state<QueueStore>();
    if (!store) return;
    if (auto items = store->load(); items) {
      bool busy = false;
      for (const auto& i : *items) busy = busy || i.status == DownloadStatus::Downloading;
      if (busy) {
        pause(options.busy_poll);
        continue;
      }
    }
    auto next = store->next_queued();
    if (!next || !*next) {
      pause(options.idle_poll);
      continue;
    }
    const QueueItem item = std::move(**next);
    // Registered before the item shows Downloading: a removal or cancel from then on stops it,
    // even before yt-dlp runs.
    auto control = std::make_shared<DownloadControl>();
    auto active = app.state<ActiveDownloads>();
    if (active) active->insert(item.video_id, {0, control, {}, {}});
    (void)store->mark_started(item.video_id);
    updated();
    auto outcome = run_queued_download(app, item, control);
    if (active) active->remove_own(item.video_id, control.get());
    std::optional<std::string> failure;
    if (!outcome) failure = outcome.error().message();
    (void)store->finish_item(item.video_id, std::move(failure));
    updated();
    pause(options.rest);
  }
}

void start_queue_worker(const AppHandle& app, const QueueWorkerOptions& options) {
  app.runtime().spawn_blocking([app, options] { process_download_queue(app, options); });
}

}  // namespace vl
