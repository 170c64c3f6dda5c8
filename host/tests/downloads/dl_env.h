// A headless host for the download tests: the application on a fresh data folder with the fake
// yt-dlp (fresh update marker) and a stand-in FFmpeg file, a download directory, and the queue
// worker with short pauses that the test starts and that stops with the environment.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "src/downloads/active_downloads.h"
#include "src/downloads/queue_worker.h"
#include "src/lib.h"
#include "src/stores/downloads.h"
#include "src/stores/file_mapping.h"
#include "src/stores/queue.h"
#include "src/stores/settings.h"
#include "src/tools/ytdlp.h"
#include "tests/fakes/fake_ytdlp.h"
#include "tests/harness/harness.h"
#include "tests/support/files.h"

namespace vl::dl_test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Polls `done` every 20 ms for at most `limit`.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// Whether a process is alive (a zombie counts as gone).
inline bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  if (text.empty()) return false;
  auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

inline harness::HostOptions host_options(const std::shared_ptr<StopSignal>& stop) {
  harness::HostOptions o;
  // The worker is started by the test (start_worker), after it has queued what it needs.
  o.setup.queue_worker.busy_poll = 50ms;
  o.setup.queue_worker.idle_poll = 50ms;
  o.setup.queue_worker.rest = 50ms;
  o.setup.queue_worker.stop = stop;
  return o;
}

struct DlEnv {
  std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
  harness::Host host{host_options(stop)};
  fakes::FakeYtDlp fake = fakes::FakeYtDlp::install(host.data_dir());
  fs::path downloads = host.temp_dir() / "downloads";

  DlEnv() {
    EXPECT_TRUE(host.setup_result().ok());
    fake.set_version("2024.03.10");
    EXPECT_TRUE(app().state<YtDlpManager>()->record_version_check().ok());
    // ensure_ffmpeg only asks whether the file is there.
    test_support::write_file(host.data_dir() / "ffmpeg", "");
    fs::create_directories(downloads);
    EXPECT_TRUE(settings().set_download_directory(downloads.string()).ok());
  }
  ~DlEnv() { stop->fire(); }

  const AppHandle& app() const { return host.app(); }
  SettingsStore& settings() const { return *app().state<SettingsStore>(); }
  QueueStore& queue() const { return *app().state<QueueStore>(); }
  DownloadsStore& records() const { return *app().state<DownloadsStore>(); }
  FileMapping& mapping() const { return *app().state<FileMapping>(); }
  ActiveDownloads& active() const { return *app().state<ActiveDownloads>(); }

  void start_worker() const {
    QueueWorkerOptions o = host_options(stop).setup.queue_worker;
    start_queue_worker(app(), o);
  }

  static std::string url(const std::string& id) { return "https://video.test/watch?v=" + id; }

  void add(const std::string& id, const std::string& title, const std::string& channel_id = "UC1",
           const std::string& channel_name = "Chan") const {
    host.call_ok("add_to_queue", {{"videoId", id},
                                  {"videoUrl", url(id)},
                                  {"videoTitle", title},
                                  {"channelId", channel_id},
                                  {"channelName", channel_name}});
  }

  // The queue item of `id` as get_queue answers it; null when there is none.
  json item(const std::string& id) const {
    for (const auto& i : host.call_ok("get_queue"))
      if (i["video_id"] == id) return i;
    return nullptr;
  }
  std::string status(const std::string& id) const {
    json i = item(id);
    return i.is_null() ? "" : i["status"].get<std::string>();
  }
  bool finished(const std::string& id) const {
    auto s = status(id);
    return s == "Completed" || s == "Failed";
  }

  // The download runs of the fake (not "--version"), by their address.
  std::vector<std::string> download_order() const {
    std::vector<std::string> out;
    for (const auto& c : fake.calls())
      if (c.size() > 2 && c[0] == "-f") out.push_back(c.back());
    return out;
  }

  // A successful run: two progress lines, one on each stream, then the file.
  static fakes::FakeRun succeeding(double sleep = 0) {
    fakes::FakeRun r;
    r.lines = {{false, "[download]  50.0% of 1.00MiB"},
               {true, "WARNING: just so"},
               {false, "[download] 100% of 1.00MiB"}};
    r.create_from_template = std::map<std::string, std::string>{};
    r.sleep = sleep;
    return r;
  }
  // The same, finishing under its name what lies as "<name>.mp4.part", as yt-dlp continues a
  // partial file and renames it when done.
  static fakes::FakeRun continuing() {
    fakes::FakeRun r = succeeding();
    r.create_from_template = std::map<std::string, std::string>{{"ext", "mp4.part"}};
    r.merge_into_ext = "mp4";
    return r;
  }
};

// A data folder for the headless host (tests that kill it or starve it): the fake yt-dlp, the
// stand-in FFmpeg, the download directory and the yt-dlp update marker. The fake lies in
// `fake_dir`, linked from the data folder when that is another folder (its log then needs no
// room in the data folder).
struct HeadlessEnv {
  fs::path data, downloads;
  fakes::FakeYtDlp fake;

  HeadlessEnv(fs::path data_dir, fs::path download_dir, const fs::path& fake_dir)
      : data(std::move(data_dir)),
        downloads(std::move(download_dir)),
        fake(fakes::FakeYtDlp::install(fake_dir)) {
    fs::create_directories(data);
    fs::create_directories(downloads);
    if (fake.path() != data / "yt-dlp") fs::create_symlink(fake.path(), data / "yt-dlp");
    fake.set_version("2024.03.10");
    YtDlpManager::Options yo;
    yo.ytdlp_path = data / "yt-dlp";
    EXPECT_TRUE(YtDlpManager(yo).record_version_check().ok());
    test_support::write_file(data / "ffmpeg", "");
    EXPECT_TRUE(
        SettingsStore(data / "settings.json").set_download_directory(downloads.string()).ok());
  }

  static std::string url(const std::string& id) { return DlEnv::url(id); }
  void add(const std::string& id, const std::string& title) const {
    EXPECT_TRUE(QueueStore(data / "queue.json")
                    .add_item({.video_id = id,
                               .video_url = url(id),
                               .video_title = title,
                               .channel_id = "UC",
                               .channel_name = "Chan",
                               .status = DownloadStatus::Queued,
                               .progress = "Queued"})
                    .ok());
  }
  // The item of `id` as queue.json holds it.
  std::optional<QueueItem> item(const std::string& id) const {
    auto items = QueueStore(data / "queue.json").load();
    if (items.ok())
      for (const auto& i : *items)
        if (i.video_id == id) return i;
    return std::nullopt;
  }
  std::string status(const std::string& id) const {
    auto i = item(id);
    return i ? std::string(download_status_name(i->status)) : std::string();
  }
  // The host on the data folder; with a command, which it runs once set up.
  std::unique_ptr<platform::Child> start(const std::string& command = "",
                                         const json& args = json::object()) const {
    std::vector<std::string> argv = {data.string()};
    if (!command.empty()) argv.insert(argv.end(), {command, args.dump()});
    auto host = platform::Child::spawn(VL_HEADLESS_HOST, argv);
    EXPECT_TRUE(host.ok()) << host.error().message();
    return host.ok() ? std::move(host).value() : nullptr;
  }
  // The answer to the command of a host started with one ("json: …" or "error: …"); "" when
  // none came within `limit`.
  static std::string answer(platform::Child& host, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (auto now = std::chrono::steady_clock::now(); now < end;
         now = std::chrono::steady_clock::now()) {
      auto next = host.next_line(std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
      if (!next || next->what != platform::Child::Read::Line) break;
      if (next->stream == platform::Stream::Out &&
          (next->line.starts_with("json: ") || next->line.starts_with("error: ")))
        return next->line;
    }
    return "";
  }
  // The download runs of the fake (not "--version").
  std::size_t download_runs() const {
    std::size_t n = 0;
    for (const auto& c : fake.calls()) n += c.size() > 2 && c[0] == "-f";
    return n;
  }
  std::size_t files_in(const fs::path& folder) const {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }
};

}  // namespace vl::dl_test
