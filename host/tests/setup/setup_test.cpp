#include <gtest/gtest.h>
#include <sqlite3.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <thread>
#include <vector>

#include "base/log.h"
#include "src/downloads/active_downloads.h"
#include "src/lib.h"
#include "src/stores/downloads.h"
#include "src/stores/file_mapping.h"
#include "src/stores/playlist_store.h"
#include "src/stores/queue.h"
#include "src/stores/settings.h"
#include "src/stores/store.h"
#include "src/stores/video_cache.h"
#include "src/tools/ffmpeg.h"
#include "src/tools/ytdlp.h"
#include "tests/harness/harness.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using harness::Host;
using harness::HostOptions;
using namespace std::chrono_literals;

using test_support::read_file;
using test_support::write_file;

// Which values are registered, in the order setup registers them: the nine stores and managers,
// then the active-downloads map.
std::vector<bool> registered(const AppHandle& app) {
  return {app.state<ChannelStore>() != nullptr,  app.state<PlaylistStore>() != nullptr,
          app.state<SettingsStore>() != nullptr, app.state<DownloadsStore>() != nullptr,
          app.state<FileMapping>() != nullptr,   app.state<QueueStore>() != nullptr,
          app.state<VideoCache>() != nullptr,    app.state<YtDlpManager>() != nullptr,
          app.state<FFmpegManager>() != nullptr, app.state<ActiveDownloads>() != nullptr};
}

bool has_table(const fs::path& db, const char* table) {
  sqlite3* conn = nullptr;
  bool found = false;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(conn, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1", -1,
                           &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, table, -1, SQLITE_STATIC);
      found = sqlite3_step(st) == SQLITE_ROW;
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(conn);
  return found;
}

TEST(Setup, FirstStartCreatesTheFolderDatabaseAndCacheButNoStoreFile) {
  Host host;
  ASSERT_TRUE(host.setup_result().ok()) << host.setup_result().error().with_causes();
  const fs::path dir = host.data_dir();
  ASSERT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_regular_file(dir / "file_mapping.db"));
  EXPECT_TRUE(has_table(dir / "file_mapping.db", "file_mapping"));
  EXPECT_TRUE(fs::is_directory(dir / "video_cache"));
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_NE(entry.path().extension(), ".json") << entry.path();

  const AppHandle& app = host.app();
  EXPECT_EQ(registered(app), std::vector<bool>(10, true));
  ASSERT_NE(app.state<ActiveDownloads>(), nullptr);
  EXPECT_EQ(app.state<ActiveDownloads>()->size(), 0u);
}

// The JSON stores never read their file while they are created: damage shows only later.
TEST(Setup, DamagedJsonStoresDoNotStopStartUp) {
  struct Case {
    const char* file;
    const char* reader;  // a command that reads the file and so shows the damage, if any
  };
  for (const auto& c :
       {Case{"channels.json", "get_channels"}, Case{"settings.json", "get_settings"},
        Case{"playlists.json", "get_playlists"}, Case{"queue.json", nullptr},
        Case{"downloads.json", nullptr}}) {
    harness::TempDir tmp;
    write_file(tmp.path() / c.file, "{ this is not json");
    HostOptions options;
    options.data_dir = tmp.path();
    Host host(options);
    EXPECT_TRUE(host.setup_result().ok())
        << c.file << ": " << host.setup_result().error().with_causes();
    if (c.reader) {
      const std::string error = host.call_error(c.reader);
      EXPECT_TRUE(error.find(" at line 1 column ") != std::string::npos)
          << c.reader << ": " << error;
    }
    EXPECT_EQ(read_file(tmp.path() / c.file), "{ this is not json") << c.file;
  }
}

TEST(Setup, FileMappingThatIsNotADatabaseStopsStartUp) {
  HostOptions options;
  options.run_setup = false;
  Host host(options);
  write_file(host.data_dir() / "file_mapping.db",
             std::string(4096, 'x') + " this file is plainly not a database");

  auto r = try_setup_app(host.app(), SetupOptions::headless());
  ASSERT_FALSE(r.ok());
  const std::string line = r.error().with_causes();
  EXPECT_EQ(r.error().message(), "Failed to initialize file mapping");
  EXPECT_TRUE(line.starts_with("Failed to initialize file mapping: ")) << line;
  EXPECT_NE(line.find("not a database"), std::string::npos) << line;

  // The rows before it were registered; nothing after it was created or started.
  EXPECT_EQ(registered(host.app()),
            (std::vector<bool>{true, true, true, true, false, false, false, false, false, false}));
  EXPECT_FALSE(fs::exists(host.data_dir() / "video_cache"));
}

// A data folder that cannot be created fails the first store.
TEST(Setup, DataFolderThatCannotBeCreatedFailsTheChannelStore) {
  harness::TempDir tmp;
  write_file(tmp.path() / "occupied", "a file where a folder should be");
  HostOptions options;
  options.data_dir = tmp.path() / "occupied" / "data";
  Host host(options);
  ASSERT_FALSE(host.setup_result().ok());
  const std::string line = host.setup_result().error().with_causes();
  EXPECT_TRUE(line.starts_with("Failed to initialize store: ")) << line;
  EXPECT_GT(line.size(), std::string("Failed to initialize store: ").size()) << line;
  EXPECT_EQ(registered(host.app()), std::vector<bool>(10, false));
}

// The production entry writes the fatal line to standard error and ends the process.
TEST(SetupDeathTest, FatalErrorEndsTheProcessWithItsLine) {
  // Forked at this point (not re-run from the start), so the child uses this test's folder and
  // leaves nothing behind when it ends without destructors. The runtime's threads are idle here.
  GTEST_FLAG_SET(death_test_style, "fast");
  HostOptions options;
  options.run_setup = false;
  Host host(options);
  write_file(host.data_dir() / "file_mapping.db", std::string(4096, 'x'));
  EXPECT_EXIT(setup_app(host.app()), ::testing::ExitedWithCode(1),
              "^Failed to initialize file mapping: .*not a database");
}

// Without a reachable download site, both tool tasks report one line each and start-up goes on.
TEST(Setup, ToolInstallFailuresAreReportedOnStandardError) {
  log::Capture capture;
  HostOptions options;
  options.setup.start_tool_tasks = true;  // the harness's addresses lead nowhere
  Host host(options);
  ASSERT_TRUE(host.setup_result().ok()) << host.setup_result().error().with_causes();

  auto line_with = [&](std::string_view prefix) -> std::string {
    for (const auto& l : capture.error_lines())
      if (l.starts_with(prefix)) return l;
    return "";
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while ((line_with("Failed to initialize yt-dlp: ").empty() ||
          line_with("Failed to initialize FFmpeg: ").empty()) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  for (std::string_view prefix :
       {"Failed to initialize yt-dlp: ", "Failed to initialize FFmpeg: "}) {
    std::string l = line_with(prefix);
    ASSERT_FALSE(l.empty()) << "no line starting " << prefix;
    EXPECT_GT(l.size(), prefix.size()) << l;
  }
}

// The video server task is started but never waited for: a port it cannot bind leaves start-up
// and the commands unaffected.
TEST(Setup, VideoServerThatCannotBindDoesNotStopStartUp) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  log::Capture capture;
  HostOptions options;
  options.setup.start_video_server = true;
  options.setup.video_server_port = taken.local_endpoint().port();
  Host host(options);
  ASSERT_TRUE(host.setup_result().ok()) << host.setup_result().error().with_causes();

  auto failure_line = [&] {
    for (const auto& l : capture.error_lines())
      if (l.starts_with("Failed to start video server: ")) return true;
    return false;
  };
  for (auto until = std::chrono::steady_clock::now() + 10s;
       !failure_line() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(failure_line());
  EXPECT_EQ(host.call_ok("get_settings"),
            nlohmann::json({{"download_directory", nullptr}, {"enable_quality_selection", false}}));
}

}  // namespace
}  // namespace vl
