// The host on a full data folder (a small tmpfs, filled up) while the download folder has room:
// a queued item is downloaded at most once, the worker says why it waits, and the item runs
// once there is room again.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "platform/process.h"
#include "src/stores/settings.h"
#include "tests/downloads/dl_env.h"

namespace vl::dl_test {
namespace {

// A tmpfs of `size` at `where`, taken away again when it goes.
struct SmallMount {
  fs::path where;
  bool mounted = false;
  SmallMount(fs::path at, const char* size) : where(std::move(at)) {
    fs::create_directories(where);
    mounted = ::mount("tmpfs", where.c_str(), "tmpfs", 0, size) == 0;
  }
  ~SmallMount() {
    if (mounted) ::umount2(where.c_str(), MNT_DETACH);
  }
};

// Writes until the file system has no room left.
void fill(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  std::string block(4096, 'x');
  while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
  }
}

TEST(FullDisk, AQueuedItemIsNeverDownloadedTwice) {
  test_support::TempDir tmp;
  SmallMount data(tmp / "data", "size=256k");
  if (!data.mounted) GTEST_SKIP() << "no tmpfs mount here";
  fs::path tools = tmp / "tools", downloads = tmp / "downloads";
  fs::create_directories(downloads);
  // The fake keeps its configuration and log beside itself, out of the full folder.
  auto fake = fakes::FakeYtDlp::install(tools);
  fake.set_version("2024.03.10");
  fake.on_default(DlEnv::succeeding());
  fs::create_symlink(fake.path(), data.where / "yt-dlp");
  YtDlpManager::Options yo;
  yo.ytdlp_path = data.where / "yt-dlp";
  ASSERT_TRUE(YtDlpManager(yo).record_version_check().ok());
  test_support::write_file(data.where / "ffmpeg", "");
  ASSERT_TRUE(
      SettingsStore(data.where / "settings.json").set_download_directory(downloads.string()).ok());
  ASSERT_TRUE(QueueStore(data.where / "queue.json")
                  .add_item({.video_id = "full",
                             .video_url = "https://video.test/watch?v=full",
                             .video_title = "Full",
                             .channel_id = "UC",
                             .channel_name = "Chan",
                             .status = DownloadStatus::Queued,
                             .progress = "Queued"})
                  .ok());
  ASSERT_TRUE(FileMapping::open(data.where / "file_mapping.db").ok());
  fill(data.where / "filler");

  auto status = [&] {
    auto items = QueueStore(data.where / "queue.json").load();
    return items.ok() && !items->empty() ? std::string(download_status_name(items->at(0).status))
                                         : std::string();
  };
  auto files = [&] {
    std::size_t n = 0;
    if (fs::exists(downloads / "Chan"))
      for ([[maybe_unused]] const auto& f : fs::directory_iterator(downloads / "Chan")) ++n;
    return n;
  };
  auto downloads_run = [&] {
    std::size_t n = 0;
    for (const auto& c : fake.calls()) n += c.size() > 2 && c[0] == "-f";
    return n;
  };

  auto host = platform::Child::spawn(VL_HEADLESS_HOST, {data.where.string()});
  ASSERT_TRUE(host.ok()) << host.error().message();
  // The host's standard error, read as it comes.
  std::mutex mu;
  std::vector<std::string> said;
  std::thread reader([&] {
    for (;;) {
      auto next = (*host)->next_line();
      if (!next || next->what == platform::Child::Read::End) return;
      if (next->stream != platform::Stream::Err) continue;
      std::lock_guard lock(mu);
      said.push_back(next->line);
    }
  });
  auto told = [&] {
    std::lock_guard lock(mu);
    for (const auto& line : said)
      if (line.find("\"full\" not started, the queue cannot be written") != std::string::npos)
        return true;
    return false;
  };

  EXPECT_TRUE(eventually(told, 30s));
  std::this_thread::sleep_for(3s);
  EXPECT_LE(downloads_run(), 1u);
  EXPECT_LE(files(), 1u);
  EXPECT_EQ(status(), "Queued");

  // Room again: the item runs once and is recorded.
  fs::remove(data.where / "filler");
  EXPECT_TRUE(eventually([&] { return status() == "Completed"; }, 30s)) << status();
  EXPECT_EQ(files(), 1u);
  EXPECT_EQ(downloads_run(), 1u);

  // Full while the next item downloads: its outcome cannot be written at first; the worker
  // holds it, runs nothing else, and writes it once there is room.
  const std::string url2 = "https://video.test/watch?v=full2";
  fake.on_url(url2, DlEnv::succeeding(1.5));
  ASSERT_TRUE(QueueStore(data.where / "queue.json")
                  .add_item({.video_id = "full2",
                             .video_url = url2,
                             .video_title = "Full Two",
                             .channel_id = "UC",
                             .channel_name = "Chan",
                             .status = DownloadStatus::Queued,
                             .progress = "Queued"})
                  .ok());
  auto item2 = [&]() -> std::optional<QueueItem> {
    auto items = QueueStore(data.where / "queue.json").load();
    if (items.ok())
      for (const auto& i : *items)
        if (i.video_id == "full2") return i;
    return std::nullopt;
  };
  ASSERT_TRUE(
      eventually([&] { return item2() && item2()->status == DownloadStatus::Downloading; }, 30s));
  fill(data.where / "filler");
  EXPECT_TRUE(eventually(
      [&] {
        std::lock_guard lock(mu);
        for (const auto& line : said)
          if (line.find("the outcome of \"full2\" cannot be written") != std::string::npos)
            return true;
        return false;
      },
      30s));
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(downloads_run(), 2u);
  fs::remove(data.where / "filler");
  EXPECT_TRUE(
      eventually([&] { return item2() && item2()->status != DownloadStatus::Downloading; }, 30s));
  EXPECT_EQ(downloads_run(), 2u);
  EXPECT_EQ(files(), 2u);
  // The failure of the run is the item's error.
  ASSERT_TRUE(item2());
  EXPECT_EQ(item2()->status, DownloadStatus::Failed);
  EXPECT_EQ(item2()->error.value_or("").rfind("Failed to store file mapping: ", 0), 0u)
      << item2()->error.value_or("");

  ::kill((*host)->pid(), SIGKILL);
  (void)(*host)->wait();
  reader.join();
}

}  // namespace
}  // namespace vl::dl_test
