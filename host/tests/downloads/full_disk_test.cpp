// The host on a full data folder (a small tmpfs, filled up) while the download folder has room:
// a queued item is downloaded at most once, the worker says why it waits, and the item runs
// once there is room again.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <fstream>
#include <mutex>
#include <thread>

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
  SmallMount mount(tmp / "data", "size=256k");
  if (!mount.mounted) GTEST_SKIP() << "no tmpfs mount here";
  // The fake keeps its configuration and log out of the full folder.
  HeadlessEnv e(mount.where, tmp / "downloads", tmp / "tools");
  e.fake.on_default(DlEnv::succeeding());
  e.add("full", "Full");
  ASSERT_TRUE(FileMapping::open(e.data / "file_mapping.db").ok());
  fill(e.data / "filler");
  const fs::path folder = e.downloads / "Chan";

  auto host = e.start();
  ASSERT_TRUE(host);
  // The host's standard error, read as it comes.
  std::mutex mu;
  std::vector<std::string> said;
  std::thread reader([&] {
    for (;;) {
      auto next = host->next_line();
      if (!next || next->what == platform::Child::Read::End) return;
      if (next->stream != platform::Stream::Err) continue;
      std::lock_guard lock(mu);
      said.push_back(next->line);
    }
  });
  auto told = [&](const std::string& text) {
    return eventually(
        [&] {
          std::lock_guard lock(mu);
          for (const auto& line : said)
            if (line.find(text) != std::string::npos) return true;
          return false;
        },
        30s);
  };

  EXPECT_TRUE(told("\"full\" not started, the queue cannot be written"));
  std::this_thread::sleep_for(3s);
  EXPECT_LE(e.download_runs(), 1u);
  EXPECT_LE(e.files_in(folder), 1u);
  EXPECT_EQ(e.status("full"), "Queued");

  // Room again: the item runs once and is recorded.
  fs::remove(e.data / "filler");
  EXPECT_TRUE(eventually([&] { return e.status("full") == "Completed"; }, 30s)) << e.status("full");
  EXPECT_EQ(e.files_in(folder), 1u);
  EXPECT_EQ(e.download_runs(), 1u);

  // Full while the next item downloads: its outcome cannot be written at first; the worker
  // holds it, runs nothing else, and writes it once there is room.
  e.fake.on_url(HeadlessEnv::url("full2"), DlEnv::succeeding(1.5));
  e.add("full2", "Full Two");
  ASSERT_TRUE(eventually([&] { return e.status("full2") == "Downloading"; }, 30s));
  fill(e.data / "filler");
  EXPECT_TRUE(told("the outcome of \"full2\" cannot be written"));
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(e.download_runs(), 2u);
  fs::remove(e.data / "filler");
  EXPECT_TRUE(eventually([&] { return e.status("full2") == "Failed"; }, 30s)) << e.status("full2");
  EXPECT_EQ(e.download_runs(), 2u);
  EXPECT_EQ(e.files_in(folder), 2u);
  // The failure of the run is the item's error.
  EXPECT_EQ(e.item("full2")->error.value_or("").rfind("Failed to store file mapping: ", 0), 0u)
      << e.item("full2")->error.value_or("");

  ::kill(host->pid(), SIGKILL);
  (void)host->wait();
  reader.join();
}

}  // namespace
}  // namespace vl::dl_test
