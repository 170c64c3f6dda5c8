// The host killed with SIGKILL in the middle of a queued download, then started again: the item
// that the dead host left Downloading is run again and finishes, or, when yt-dlp had finished
// its file, that file is recorded and nothing is downloaded again.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "tests/downloads/dl_env.h"

namespace vl::dl_test {
namespace {

// The headless host on a data folder with one queued item, killed in the middle of it.
struct DeadHostEnv {
  test_support::TempDir tmp;
  HeadlessEnv env{tmp / "data", tmp / "downloads", tmp / "data"};
  const std::string url = HeadlessEnv::url("crash");
  fs::path folder = env.downloads / "Chan";

  DeadHostEnv() { env.add("crash", "Crash Test"); }

  std::string status() const { return env.status("crash"); }
  // Runs the item with `run` (which leaves its pid file and hangs) and kills the host and its
  // yt-dlp once the pid file is there.
  void run_and_kill(fakes::FakeRun run) {
    run.child_pid_file = tmp / "child.pid";
    env.fake.on_url(url, run);
    auto host = env.start();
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
};

TEST(HostCrash, AKilledDownloadIsFinishedAfterARestart) {
  DeadHostEnv e;
  fakes::FakeRun hanging;
  hanging.lines = {{false, "[download]  10.0% of 1MiB"}};
  hanging.sleep = 600;
  e.run_and_kill(hanging);

  e.env.fake.on_url(e.url, DlEnv::succeeding());
  auto second = e.env.start();
  ASSERT_TRUE(second);
  ASSERT_TRUE(eventually([&] { return e.status() == "Completed"; }, 60s)) << e.status();
  EXPECT_TRUE(fs::exists(e.folder / "Crash Test.mp4"));
  auto rec = DownloadsStore(e.env.data / "downloads.json").load();
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->at("crash").file_path, (e.folder / "Crash Test.mp4").string());
  ASSERT_EQ(::kill(second->pid(), SIGKILL), 0);
  (void)second->wait();
}

// yt-dlp had written its finished file (under a numbered candidate, another file having the
// plain name) when the host died: the restart gives it its name and records it.
TEST(HostCrash, AFinishedFileOfAKilledRunIsRecordedNotDownloadedAgain) {
  DeadHostEnv e;
  test_support::write_file(e.folder / "Crash Test.webm", "another video");
  fakes::FakeRun finished = DlEnv::succeeding();
  finished.file_content = "the download";
  finished.sleep = 600;  // still post-processing, say
  e.run_and_kill(finished);
  ASSERT_TRUE(fs::exists(e.folder / "Crash Test (2).mp4"));

  e.env.fake.on_url(e.url, DlEnv::succeeding());
  auto second = e.env.start();
  ASSERT_TRUE(second);
  ASSERT_TRUE(eventually([&] { return e.status() == "Completed"; }, 60s)) << e.status();
  fs::path file = e.folder / "Crash Test (1).mp4";
  EXPECT_EQ(test_support::read_file(file), "the download");
  auto rec = DownloadsStore(e.env.data / "downloads.json").load();
  ASSERT_TRUE(rec.ok());
  ASSERT_EQ(rec->count("crash"), 1u);
  EXPECT_EQ(rec->at("crash").file_path, file.string());
  EXPECT_EQ(rec->at("crash").channel_id, "UC");
  EXPECT_EQ(e.env.download_runs(), 1u);
  EXPECT_EQ(e.env.files_in(e.folder), 2u);
  ASSERT_EQ(::kill(second->pid(), SIGKILL), 0);
  (void)second->wait();
}

}  // namespace
}  // namespace vl::dl_test
