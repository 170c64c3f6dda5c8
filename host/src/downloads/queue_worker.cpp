#include "src/downloads/queue_worker.h"

#include <algorithm>
#include <string>
#include <thread>

#include "base/log.h"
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
  request.journal = true;
  return run_download(services, directory, request);
}

namespace {

// The items that a killed host left Downloading and whose file yt-dlp had finished: recorded
// (Completed), or Failed with the text of what could not be recorded; never downloaded again.
// What an item that goes back to Queued left stays its video's, for the run that continues it
// (record_interrupted_download records it). Then the journal is emptied:
// every entry in it is of the earlier run. Whether an item changed.
bool record_interrupted(const AppHandle& app, const QueueStore& store) {
  auto services = DownloadServices::from_app(app);
  if (!services || !services->journal) return false;
  const JournalEntries entries = services->journal->load();
  if (entries.empty()) return false;
  bool changed = false;
  if (auto items = store.load()) {
    for (const auto& item : *items) {
      auto entry = entries.find(item.video_id);
      if (item.status != DownloadStatus::Downloading || entry == entries.end()) continue;
      auto recorded =
          record_interrupted_download(*services, item.video_id, item.channel_id, entry->second);
      if (recorded && !*recorded) continue;
      std::optional<std::string> failure;
      if (!recorded) failure = recorded.error().message();
      changed = store.finish_item(item.video_id, std::move(failure)).ok() || changed;
    }
  }
  (void)services->journal->clear();
  return changed;
}

}  // namespace

void process_download_queue(const AppHandle& app, const QueueWorkerOptions& options) {
  auto stopped = [&] { return options.stop && options.stop->fired(); };
  auto pause = [&](std::chrono::milliseconds d) {
    if (options.stop) return options.stop->sleep_for(d);
    std::this_thread::sleep_for(d);
    return false;
  };
  auto updated = [&] { app.emit(kQueueUpdatedEvent, "null"); };
  // When the queue cannot be written the worker backs off, and says why once per reason: there
  // is nowhere else to say it.
  std::chrono::milliseconds backoff{0};
  std::string said;
  auto back_off = [&](std::string why) {
    if (why != said) log::error_line(why);
    said = std::move(why);
    backoff = backoff.count() == 0 ? options.idle_poll : std::min(backoff * 2, options.max_backoff);
    return pause(backoff);
  };
  auto written = [&] {
    backoff = std::chrono::milliseconds(0);
    said.clear();
  };

  // An item left Downloading by a run that ended mid-download would hold the queue for ever:
  // nothing is downloading it now, so it waits again, unless its file was finished already.
  if (auto store = app.state<QueueStore>()) {
    bool changed = record_interrupted(app, *store);
    if (auto n = store->requeue_downloading(); n && *n > 0) changed = true;
    if (changed) updated();
  }

  const auto journal = download_journal(app);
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
    if (active) active->insert(item.video_id, {0, control});
    // A run whose start cannot be recorded is not started: its item would stay Queued and be
    // downloaded again on every pass.
    if (auto started = store->mark_started(item.video_id); !started) {
      if (active) active->remove_own(item.video_id, control.get());
      back_off("Download queue: \"" + item.video_id +
               "\" not started, the queue cannot be written: " + started.error().message());
      continue;
    }
    written();
    updated();
    auto outcome = run_queued_download(app, item, control);
    if (active) active->remove_own(item.video_id, control.get());
    std::optional<std::string> failure;
    if (!outcome) failure = outcome.error().message();
    // The outcome is recorded before anything else runs; until then the item shows Downloading,
    // so no pass takes it again.
    for (;;) {
      auto finished = store->finish_item(item.video_id, failure);
      if (finished) break;
      if (back_off("Download queue: the outcome of \"" + item.video_id +
                   "\" cannot be written, trying again: " + finished.error().message()))
        return;
    }
    // Only now: a kill before the outcome was written leaves the item Downloading, and its entry
    // lets the restart record the finished file instead of downloading the video again.
    if (journal) (void)journal->drop(item.video_id);
    written();
    updated();
    pause(options.rest);
  }
}

void start_queue_worker(const AppHandle& app, const QueueWorkerOptions& options) {
  app.runtime().spawn_blocking([app, options] { process_download_queue(app, options); });
}

}  // namespace vl
