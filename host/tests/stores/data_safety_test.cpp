// Concurrent changes lose nothing, and a process killed at any moment never leaves a store file
// torn, empty or missing.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "src/stores/downloads.h"
#include "src/stores/queue.h"
#include "src/stores/store.h"
#include "tests/stores/test_util.h"

namespace vl {
namespace {

using testing::read_file;
using testing::TempDir;

Channel channel(const std::string& id) {
  return Channel{id, "Title " + id, "https://example.test/" + id, std::nullopt, std::nullopt};
}
QueueItem queue_item(const std::string& id) {
  return QueueItem{.video_id = id,
                   .video_url = "https://example.test/watch?v=" + id,
                   .video_title = "Title " + id,
                   .channel_id = "ch",
                   .channel_name = "Channel",
                   .status = DownloadStatus::Queued,
                   .progress = "Queued"};
}
DownloadRecord record(const std::string& id) {
  return DownloadRecord{id, "ch", "/downloads/" + id + ".mp4", "2024-01-01T00:00:00+00:00"};
}

// Every file parses strictly (the queue's lenient load would hide a torn file).
struct Contents {
  std::set<std::string> channels, queue, downloads;
};
Contents strict_contents(const std::filesystem::path& dir) {
  Contents out;
  auto channels = json::parse<std::vector<Channel>>(read_file(dir / "channels.json"));
  auto queue = parse_queue_items(read_file(dir / "queue.json"));
  auto downloads = parse_download_map(read_file(dir / "downloads.json"));
  EXPECT_TRUE(channels.ok()) << channels.error().message();
  EXPECT_TRUE(queue.ok()) << queue.error().message();
  EXPECT_TRUE(downloads.ok()) << downloads.error().message();
  if (channels.ok())
    for (const auto& c : *channels) out.channels.insert(c.id);
  if (queue.ok())
    for (const auto& q : *queue) out.queue.insert(q.video_id);
  if (downloads.ok())
    for (const auto& [id, r] : *downloads) out.downloads.insert(id);
  return out;
}

TEST(DataSafety, ConcurrentAddsLoseNothing) {
  TempDir tmp;
  constexpr int kThreads = 8, kAdds = 50;
  std::atomic<bool> done{false};
  std::atomic<int> torn_reads{0};
  // Reads the files as the stores' load() does, without the lock, while the writers run: a
  // replaced file is never partial.
  std::thread reader([&] {
    while (!done) {
      for (const char* name : {"channels.json", "queue.json", "downloads.json"}) {
        auto read = JsonFile(tmp / name).read();
        if (!read.ok()) ++torn_reads;
        if (!read.ok() || !*read) continue;  // not created yet
        const std::string& text = **read;
        std::string_view n = name;
        bool ok = n == "downloads.json" ? parse_download_map(text).ok()
                  : n == "queue.json"   ? parse_queue_items(text).ok()
                                        : json::parse<std::vector<Channel>>(text).ok();
        if (!ok) ++torn_reads;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      // Each thread has its own store objects, some reaching the files by another spelling.
      auto dir = t % 2 ? tmp.path() : tmp.path() / "." / "";
      ChannelStore channels(dir / "channels.json");
      QueueStore queue(dir / "queue.json");
      DownloadsStore downloads(dir / "downloads.json");
      for (int i = 0; i < kAdds; ++i) {
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(channels.add(channel(id)).ok());
        EXPECT_TRUE(queue.add_item(queue_item(id)).ok());
        EXPECT_TRUE(downloads.add_record(record(id)).ok());
      }
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();

  EXPECT_EQ(torn_reads, 0);
  Contents c = strict_contents(tmp.path());
  EXPECT_EQ(c.channels.size(), std::size_t{kThreads * kAdds});
  EXPECT_EQ(c.queue.size(), std::size_t{kThreads * kAdds});
  EXPECT_EQ(c.downloads.size(), std::size_t{kThreads * kAdds});
}

// Step n adds record n / 3 to one of the three stores (n % 3) and is acknowledged through the
// pipe once the store has returned. Repeating a step is harmless: every add is idempotent.
bool run_step(const std::filesystem::path& dir, int step) {
  std::string id = std::to_string(step / 3);
  switch (step % 3) {
    case 0:
      return ChannelStore(dir / "channels.json").add(channel(id)).ok();
    case 1:
      return QueueStore(dir / "queue.json").add_item(queue_item(id)).ok();
    default:
      return DownloadsStore(dir / "downloads.json").add_record(record(id)).ok();
  }
}

[[noreturn]] void writer_child(const std::filesystem::path& dir, int first, int ack_fd) {
  for (int step = first;; ++step) {
    if (!run_step(dir, step)) ::_exit(3);
    if (::write(ack_fd, &step, sizeof step) != sizeof step) ::_exit(4);
  }
}

bool holds(const Contents& c, int step) {
  std::string id = std::to_string(step / 3);
  const auto& set = step % 3 == 0 ? c.channels : step % 3 == 1 ? c.queue : c.downloads;
  return set.count(id) > 0;
}

TEST(DataSafety, KilledWriterLeavesWholeFilesWithEveryAcknowledgedRecord) {
  TempDir tmp;
  ASSERT_TRUE(ChannelStore(tmp / "channels.json").add(channel("seed")).ok());
  ASSERT_TRUE(QueueStore(tmp / "queue.json").add_item(queue_item("seed")).ok());
  ASSERT_TRUE(DownloadsStore(tmp / "downloads.json").add_record(record("seed")).ok());

  std::mt19937 rng(12345);
  int next = 0;  // first step of the next child
  std::vector<int> acknowledged;
  int kills_mid_run = 0;
  for (int round = 0; round < 200; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      writer_child(tmp.path(), next, fds[1]);
    }
    ::close(fds[1]);
    // Let it acknowledge up to two steps, then kill it at a random moment of the following one.
    int wanted = static_cast<int>(rng() % 3);
    int last = next - 1;
    auto take_ack = [&](int step) {
      last = step;
      acknowledged.push_back(step);
    };
    for (int got = 0; got < wanted; ++got) {
      pollfd p{fds[0], POLLIN, 0};
      ASSERT_GT(::poll(&p, 1, 5000), 0) << "writer stalled";
      int step = 0;
      ASSERT_EQ(::read(fds[0], &step, sizeof step), static_cast<ssize_t>(sizeof step));
      take_ack(step);
    }
    ::usleep(static_cast<useconds_t>(rng() % 4000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself: " << status;
    // Acknowledgements written before the kill are still in the pipe.
    for (int step = 0; ::read(fds[0], &step, sizeof step) == static_cast<ssize_t>(sizeof step);)
      take_ack(step);
    ::close(fds[0]);
    if (last >= next) ++kills_mid_run;

    Contents c = strict_contents(tmp.path());
    for (int step : acknowledged)
      ASSERT_TRUE(holds(c, step)) << "step " << step << " acknowledged but lost in round " << round;
    ASSERT_TRUE(c.channels.count("seed") && c.queue.count("seed") && c.downloads.count("seed"));
    next = last + 1;
  }
  EXPECT_GT(kills_mid_run, 100);

  // Start-up sweeps the temporary files that killed writers left behind.
  AppHandle app = testing::app_on(tmp.path());
  ASSERT_TRUE(ChannelStore::create(app).ok());
  ASSERT_TRUE(QueueStore::create(app).ok());
  ASSERT_TRUE(DownloadsStore::create(app).ok());
  EXPECT_EQ(testing::names_in(tmp.path()),
            (std::vector<std::string>{"channels.json", "downloads.json", "queue.json"}));
}

}  // namespace
}  // namespace vl
