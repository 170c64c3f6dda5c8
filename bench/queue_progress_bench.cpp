// The progress path of a queued download with 1,000 items in the queue: for each output line,
// "download-progress" is emitted, the item's progress changes (what get_queue answers) and
// "queue-updated" is emitted. Reports lines per second and the bytes written to queue.json per
// line, for the live queue (memory, file following within 250 ms) and, as the baseline, for a
// read-modify-write of the whole file per line. Goal: at least 2,000 lines per second.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "framework/core/app_handle.h"
#include "src/stores/json_store.h"
#include "src/stores/queue.h"
#include "tests/support/files.h"

namespace {

constexpr int kItems = 1000;

class CountingSink : public vl::EventSink {
 public:
  void emit(const std::string&, const std::string& payload) override {
    events.fetch_add(1);
    bytes.fetch_add(payload.size());
  }
  std::atomic<long> events{0}, bytes{0};
};

std::vector<vl::QueueItem> full_queue() {
  std::vector<vl::QueueItem> items;
  for (int i = 0; i < kItems; ++i) {
    std::string id = "video" + std::to_string(i);
    items.push_back({id, "https://www.example.test/watch?v=" + id, "A video title number " + id,
                     "UCchannel", "Some Channel", vl::DownloadStatus::Completed, "Completed",
                     std::nullopt, std::nullopt});
  }
  items.back().status = vl::DownloadStatus::Downloading;  // the newest item downloads
  return items;
}

std::string progress_payload(const std::string& line) {
  std::string out = "{\"line\":";
  vl::json::write_string(out, line);
  return out + "}";
}

// Counts what is written to the store files.
std::atomic<long> written{0};
void count_writes() {
  vl::set_write_hook_for_tests([](int fd, const void* data, std::size_t size) {
    ssize_t n = ::write(fd, data, size);
    if (n > 0) written.fetch_add(n);
    return n;
  });
}

void report(benchmark::State& state, long lines, long bytes) {
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
  state.counters["bytes_written_per_line"] =
      lines ? static_cast<double>(bytes) / static_cast<double>(lines) : 0;
}

void BM_ProgressLines_LiveQueue(benchmark::State& state) {
  vl::test_support::TempDir tmp("vidlarn-bench");
  auto sink = std::make_shared<CountingSink>();
  vl::AppHandle app(std::make_shared<vl::Runtime>(1), sink, {});
  vl::QueueStore store(tmp / "queue.json");
  if (!store.save(full_queue())) {
    state.SkipWithError("cannot write the queue");
    return;
  }
  const std::string id = "video" + std::to_string(kItems - 1);
  count_writes();
  written = 0;
  long lines = 0;
  for (auto _ : state) {
    std::string line = "[download]  " + std::to_string(lines % 1000) + ".0% of 12.34MiB";
    app.emit("download-progress", progress_payload(line));
    (void)store.set_item_progress(id, line);
    app.emit("queue-updated", "null");
    ++lines;
  }
  // The last line is what get_queue answers now.
  auto newest = store.list_newest_first();
  if (!newest || newest->front().progress.rfind(std::to_string((lines - 1) % 1000) + ".0%", 0))
    state.SkipWithError("get_queue does not show the last line");
  (void)store.flush();
  report(state, lines, written.load());
  vl::set_write_hook_for_tests(nullptr);
}
BENCHMARK(BM_ProgressLines_LiveQueue)->MinTime(3.0)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The baseline: the whole file read, changed and written atomically for every line.
void BM_ProgressLines_PerLineRewrite(benchmark::State& state) {
  vl::test_support::TempDir tmp("vidlarn-bench");
  auto sink = std::make_shared<CountingSink>();
  vl::AppHandle app(std::make_shared<vl::Runtime>(1), sink, {});
  vl::JsonFile file(tmp / "queue.json");
  if (!file.replace(vl::queue_items_pretty(full_queue()))) {
    state.SkipWithError("cannot write the queue");
    return;
  }
  const std::string id = "video" + std::to_string(kItems - 1);
  count_writes();
  written = 0;
  long lines = 0;
  for (auto _ : state) {
    std::string line = "[download]  " + std::to_string(lines % 1000) + ".0% of 12.34MiB";
    app.emit("download-progress", progress_payload(line));
    {
      auto guard = file.lock();
      auto text = file.read();
      auto items = vl::parse_queue_items(**text);
      for (auto& i : *items)
        if (i.video_id == id) {
          i.progress = line.substr(12);
          break;
        }
      (void)file.replace(vl::queue_items_pretty(*items));
    }
    app.emit("queue-updated", "null");
    ++lines;
  }
  report(state, lines, written.load());
  vl::set_write_hook_for_tests(nullptr);
}
BENCHMARK(BM_ProgressLines_PerLineRewrite)
    ->MinTime(3.0)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
