// The host killed with SIGKILL in the middle of a queued download, then started again: the item
// that the dead host left Downloading is run again and finishes.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "platform/process.h"
#include "src/stores/settings.h"
#include "tests/downloads/dl_env.h"

namespace vl::dl_test {
namespace {

TEST(HostCrash, AKilledDownloadIsFinishedAfterARestart) {
  test_support::TempDir tmp;
  fs::path data = tmp / "data", downloads = tmp / "downloads";
  fs::create_directories(downloads);
  auto fake = fakes::FakeYtDlp::install(data);
  fake.set_version("2024.03.10");
  YtDlpManager::Options yo;
  yo.ytdlp_path = data / "yt-dlp";
  ASSERT_TRUE(YtDlpManager(yo).record_version_check().ok());
  test_support::write_file(data / "ffmpeg", "");
  ASSERT_TRUE(
      SettingsStore(data / "settings.json").set_download_directory(downloads.string()).ok());
  const std::string url = "https://video.test/watch?v=crash";
  ASSERT_TRUE(QueueStore(data / "queue.json")
                  .add_item({"crash", url, "Crash Test", "UC", "Chan", DownloadStatus::Queued,
                             "Queued", std::nullopt, std::nullopt})
                  .ok());

  fakes::FakeRun hanging;
  hanging.lines = {{false, "[download]  10.0% of 1MiB"}};
  hanging.child_pid_file = tmp / "child.pid";
  hanging.sleep = 600;
  fake.on_url(url, hanging);

  auto status = [&] {
    auto items = QueueStore(data / "queue.json").load();
    return items.ok() && !items->empty() ? std::string(download_status_name(items->at(0).status))
                                         : std::string();
  };

  auto first = platform::Child::spawn(VL_HEADLESS_HOST, {data.string()});
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_TRUE(eventually([&] { return fs::exists(*hanging.child_pid_file); }, 60s));
  ASSERT_TRUE(eventually([&] { return status() == "Downloading"; }));
  pid_t sleeper = std::stoi(test_support::read_file(*hanging.child_pid_file));
  pid_t ytdlp_group = ::getpgid(sleeper);

  ASSERT_EQ(::kill((*first)->pid(), SIGKILL), 0);
  ASSERT_TRUE((*first)->wait().ok());
  // The dead host's yt-dlp is an orphan now; it goes the way a reboot would take it.
  ASSERT_TRUE(platform::kill_process_group(ytdlp_group).ok());
  EXPECT_EQ(status(), "Downloading");

  fake.on_url(url, DlEnv::succeeding());
  auto second = platform::Child::spawn(VL_HEADLESS_HOST, {data.string()});
  ASSERT_TRUE(second.ok()) << second.error().message();
  ASSERT_TRUE(eventually([&] { return status() == "Completed"; }, 60s)) << status();
  EXPECT_TRUE(fs::exists(downloads / "Chan" / "Crash Test.mp4"));
  auto rec = DownloadsStore(data / "downloads.json").load();
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->at("crash").file_path, (downloads / "Chan" / "Crash Test.mp4").string());
  ASSERT_EQ(::kill((*second)->pid(), SIGKILL), 0);
  (void)(*second)->wait();
}

}  // namespace
}  // namespace vl::dl_test
