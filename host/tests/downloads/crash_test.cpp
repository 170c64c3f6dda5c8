// The host killed with SIGKILL in the middle of a queued download, then started again: the item
// that the dead host left Downloading is run again and finishes, or, when yt-dlp had finished
// its file, that file is recorded and nothing is downloaded again.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "platform/process.h"
#include "src/stores/settings.h"
#include "tests/downloads/dl_env.h"

namespace vl::dl_test {
namespace {

// A data folder for the headless host with the fake yt-dlp and one queued item.
struct DeadHostEnv {
  test_support::TempDir tmp;
  fs::path data = tmp / "data", downloads = tmp / "downloads";
  fakes::FakeYtDlp fake = fakes::FakeYtDlp::install(data);
  const std::string url = "https://video.test/watch?v=crash";

  DeadHostEnv() {
    fs::create_directories(downloads);
    fake.set_version("2024.03.10");
    YtDlpManager::Options yo;
    yo.ytdlp_path = data / "yt-dlp";
    EXPECT_TRUE(YtDlpManager(yo).record_version_check().ok());
    test_support::write_file(data / "ffmpeg", "");
    EXPECT_TRUE(
        SettingsStore(data / "settings.json").set_download_directory(downloads.string()).ok());
    EXPECT_TRUE(QueueStore(data / "queue.json")
                    .add_item({.video_id = "crash",
                               .video_url = url,
                               .video_title = "Crash Test",
                               .channel_id = "UC",
                               .channel_name = "Chan",
                               .status = DownloadStatus::Queued,
                               .progress = "Queued"})
                    .ok());
  }

  std::string status() const {
    auto items = QueueStore(data / "queue.json").load();
    return items.ok() && !items->empty() ? std::string(download_status_name(items->at(0).status))
                                         : std::string();
  }
  std::unique_ptr<platform::Child> start() const {
    auto host = platform::Child::spawn(VL_HEADLESS_HOST, {data.string()});
    EXPECT_TRUE(host.ok()) << host.error().message();
    return host.ok() ? std::move(host).value() : nullptr;
  }
  // Runs the item with `run` (which leaves its pid file and hangs) and kills the host and its
  // yt-dlp once the pid file is there.
  void run_and_kill(fakes::FakeRun run) {
    run.child_pid_file = tmp / "child.pid";
    fake.on_url(url, run);
    auto host = start();
    ASSERT_TRUE(host);
    ASSERT_TRUE(eventually([&] { return fs::exists(*run.child_pid_file); }, 60s));
    ASSERT_TRUE(eventually([&] { return status() == "Downloading"; }));
    pid_t sleeper = std::stoi(test_support::read_file(*run.child_pid_file));
    pid_t ytdlp_group = ::getpgid(sleeper);
    ASSERT_EQ(::kill(host->pid(), SIGKILL), 0);
    ASSERT_TRUE(host->wait().ok());
    // The dead host's yt-dlp is an orphan now; it goes the way a reboot would take it.
    ASSERT_TRUE(platform::kill_process_group(ytdlp_group).ok());
    EXPECT_EQ(status(), "Downloading");
  }
  std::size_t download_runs() const {
    std::size_t n = 0;
    for (const auto& c : fake.calls()) n += c.size() > 2 && c[0] == "-f";
    return n;
  }
};

TEST(HostCrash, AKilledDownloadIsFinishedAfterARestart) {
  DeadHostEnv e;
  fakes::FakeRun hanging;
  hanging.lines = {{false, "[download]  10.0% of 1MiB"}};
  hanging.sleep = 600;
  e.run_and_kill(hanging);

  e.fake.on_url(e.url, DlEnv::succeeding());
  auto second = e.start();
  ASSERT_TRUE(second);
  ASSERT_TRUE(eventually([&] { return e.status() == "Completed"; }, 60s)) << e.status();
  EXPECT_TRUE(fs::exists(e.downloads / "Chan" / "Crash Test.mp4"));
  auto rec = DownloadsStore(e.data / "downloads.json").load();
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->at("crash").file_path, (e.downloads / "Chan" / "Crash Test.mp4").string());
  ASSERT_EQ(::kill(second->pid(), SIGKILL), 0);
  (void)second->wait();
}

// yt-dlp had written its finished file (under a numbered candidate, another file having the
// plain name) when the host died: the restart gives it its name and records it.
TEST(HostCrash, AFinishedFileOfAKilledRunIsRecordedNotDownloadedAgain) {
  DeadHostEnv e;
  test_support::write_file(e.downloads / "Chan" / "Crash Test.webm", "another video");
  fakes::FakeRun finished = DlEnv::succeeding();
  finished.file_content = "the download";
  finished.sleep = 600;  // still post-processing, say
  e.run_and_kill(finished);
  ASSERT_TRUE(fs::exists(e.downloads / "Chan" / "Crash Test (2).mp4"));

  e.fake.on_url(e.url, DlEnv::succeeding());
  auto second = e.start();
  ASSERT_TRUE(second);
  ASSERT_TRUE(eventually([&] { return e.status() == "Completed"; }, 60s)) << e.status();
  fs::path file = e.downloads / "Chan" / "Crash Test (1).mp4";
  EXPECT_EQ(test_support::read_file(file), "the download");
  auto rec = DownloadsStore(e.data / "downloads.json").load();
  ASSERT_TRUE(rec.ok());
  ASSERT_EQ(rec->count("crash"), 1u);
  EXPECT_EQ(rec->at("crash").file_path, file.string());
  EXPECT_EQ(rec->at("crash").channel_id, "UC");
  EXPECT_EQ(e.download_runs(), 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator(e.downloads / "Chan"), fs::directory_iterator()),
            2);
  ASSERT_EQ(::kill(second->pid(), SIGKILL), 0);
  (void)second->wait();
}

}  // namespace
}  // namespace vl::dl_test
