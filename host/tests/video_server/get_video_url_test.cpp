/*
 * Checks how the get_video_url command turns a recorded download into a URL, calling the command
 * body directly rather than through the dispatcher. A record goes into a store shared with the
 * app, the command looks up its file, registers the canonical path under a hash and answers JSON
 * text: a quoted URL or null. Two tests then fetch that URL over HTTP to show that command and
 * server agree on hash and port. The registry and the server's port are reached through free
 * functions, not through the fixture.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "framework/core/app_handle.h"
#include "framework/core/runtime.h"
#include "src/commands/bodies.h"
#include "src/stores/downloads.h"
#include "src/video_server/video_server.h"
#include "tests/support/files.h"
#include "tests/video_server/http_client.h"

namespace vl {
namespace {

// Members are built in declaration order: dir_ is read from temp_, and the constructor body then
// uses dir_ and runtime_. Keep temp_ ahead of dir_.
class GetVideoUrlTest : public ::testing::Test {
 protected:
  GetVideoUrlTest() {
    AppHandle::Options o;
    o.data_dir = dir_ / "data";
    app_ = std::make_unique<AppHandle>(runtime_, std::make_shared<RecordingSink>(), o);
    store_ = std::make_shared<DownloadsStore>(dir_ / "downloads.json");
    // The app and the fixture hold the same store object, so what record() adds is what the
    // command finds.
    app_->manage(store_);
  }
  // A destructor body runs before any member is destroyed, so the runtime is told to shut down
  // while the app, the store and the temp directory still exist.
  ~GetVideoUrlTest() override { runtime_->shutdown(); }

  // A failed ASSERT in a helper returns from the helper only. The calling test is marked failed
  // but carries on.
  void record(const std::string& id, const std::filesystem::path& file) {
    ASSERT_TRUE(store_->add_record({id, "chan", file.string(), "2024-01-01T00:00:00+00:00"}).ok());
  }
  std::filesystem::path make_file(const std::string& name, const std::string& bytes) {
    test_support::write_file(dir_ / name, bytes);
    return dir_ / name;
  }

  test_support::TempDir temp_{"vl-url"};
  const std::filesystem::path dir_ = temp_.path();
  std::shared_ptr<Runtime> runtime_ = std::make_shared<Runtime>();
  std::unique_ptr<AppHandle> app_;
  std::shared_ptr<DownloadsStore> store_;
};

// Reaches one file by its plain path, through a ".." segment and through a symlink. All three must
// end in the same hash, because hashing follows canonicalisation.
TEST_F(GetVideoUrlTest, RegistersTheCanonicalFileOnce) {
  const auto file = make_file("clip.mp4", "0123456789");
  std::filesystem::create_directory(dir_ / "sub");
  std::filesystem::create_symlink(file, dir_ / "link.mp4");
  record("direct", file);
  record("dotted", dir_ / "sub" / ".." / "clip.mp4");
  record("linked", dir_ / "link.mp4");

  const auto canonical = std::filesystem::canonical(file);
  const std::string hash = video_path_hash(canonical);
  // The command answers serialised JSON, so the quotes are part of the expected text.
  const std::string want = "\"http://localhost:1422/video/" + hash + "\"";
  log::Capture capture;
  // The id "direct" appears twice to show that asking again gives the same URL.
  for (std::string id : {"direct", "direct", "dotted", "linked"}) {
    auto answer = commands::get_video_url({*app_, "get_video_url"}, id);
    ASSERT_TRUE(answer.ok()) << id << ": " << answer.error().message();
    EXPECT_EQ(*answer, want) << id;
  }
  EXPECT_EQ(registered_video(hash), canonical);
  EXPECT_EQ(capture.out_lines().front(),
            "Registering video path: " + hash + " -> " + quote_path(canonical));

  // The URL serves the file (on the test's own port).
  auto port = start_video_server_bound(*app_, 0);
  ASSERT_TRUE(port.ok());
  // Range ends are inclusive: bytes 2 to 4 of "0123456789" are "234", three bytes.
  auto a = test::http_request(*port, "GET", "/video/" + hash, {{"Range", "bytes=2-4"}});
  EXPECT_EQ(a.status, 206u);
  EXPECT_EQ(a.body, "234");
}

TEST_F(GetVideoUrlTest, UrlNamesThePortTheServerListensOn) {
  // As a driven window starts it: on any free port, without waiting for the bind.
  log::Capture capture;
  // The bind may still be pending when the command runs below, so its answer has to carry the port
  // really bound, not the 0 asked for.
  start_video_server(*app_, 0);
  record("clip", make_file("clip.mp4", "0123456789"));
  auto answer = commands::get_video_url({*app_, "get_video_url"}, "clip");
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  const std::string url = nlohmann::json::parse(*answer).get<std::string>();

  // Read only after the command has answered: by then the port must be known, and the start line
  // must be the first one captured.
  const auto started = capture.out_lines().front();
  const std::string prefix = "Video server started on port ";
  ASSERT_TRUE(started.starts_with(prefix)) << started;
  const std::string port = started.substr(prefix.size());
  // If the free port happened to be 1422, a URL with that number fixed in it would pass unnoticed.
  ASSERT_NE(port, "1422");
  const std::string hash = video_path_hash(std::filesystem::canonical(dir_ / "clip.mp4"));
  EXPECT_EQ(url, "http://localhost:" + port + "/video/" + hash);
  auto a = test::http_request(static_cast<uint16_t>(std::stoi(port)), "GET", "/video/" + hash);
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.body, "0123456789");
}

// A missing record and a recorded file that has vanished are both successful answers of null, and
// neither registers anything.
TEST_F(GetVideoUrlTest, NullWithoutRecordOrFile) {
  const auto file = make_file("gone.mp4", "x");
  record("gone", file);
  std::filesystem::remove(file);
  log::Capture capture;
  for (std::string id : {"unknown", "gone"}) {
    auto answer = commands::get_video_url({*app_, "get_video_url"}, id);
    ASSERT_TRUE(answer.ok()) << id;
    EXPECT_EQ(*answer, "null") << id;
  }
  EXPECT_EQ(capture.out_lines(), std::vector<std::string>{});
  // Hashes the path as it was built, since canonical() throws for a file that no longer exists.
  EXPECT_EQ(registered_video(video_path_hash(file)), std::nullopt);
}

TEST_F(GetVideoUrlTest, UnreadableStoreFailsWithItsText) {
  // The store object already exists when its file is spoilt, so the failure has to come from
  // reading the file at lookup.
  std::ofstream(dir_ / "downloads.json") << "{not json";
  // The expected text is taken from the store itself, which keeps the parser's wording out of this
  // test. The command must pass it on unchanged.
  auto expected = store_->get_file_path("any");
  ASSERT_FALSE(expected.ok());
  auto answer = commands::get_video_url({*app_, "get_video_url"}, "any");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message(), expected.error().message());
}

}  // namespace
}  // namespace vl
