/*
 * Checks YtDlpManager against the installed program instead of a fake. ffmpeg makes a short clip,
 * a loopback server hands it out, and the version call and both queries run for real, so the
 * argument lists, the JSON and the error text are those of yt-dlp itself. Both programs must exist
 * under /usr/bin.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "src/tools/ytdlp.h"
#include "tests/fakes/http_server.h"
#include "tests/tools/util.h"

namespace vl {
namespace {

// Debian's own yt-dlp, run with the manager's exact argument lists against a file on loopback.
TEST(RealYtDlp, QueriesAgainstAFileOnLoopback) {
  const std::filesystem::path real = "/usr/bin/yt-dlp";
  testing::TempFolder dir;
  auto mp4 = dir.path() / "video.mp4";
  auto made =
      platform::run_capture("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi",
                                                "-i", "testsrc=duration=1:size=64x64:rate=10",
                                                "-pix_fmt", "yuv420p", mp4.string()});
  ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error().message());

  fakes::HttpServer server;
  server.route("/media/video.mp4",
               fakes::Reply{200, {{"Content-Type", "video/mp4"}}, testing::read_file(mp4)});

  YtDlpManager::Options o;
  o.ytdlp_path = real;
  YtDlpManager m(o);
  auto version = m.get_version();
  ASSERT_TRUE(version) << version.error().message();
  // The installed version is not fixed, so it is enough that at least one number can be read from
  // it.
  EXPECT_FALSE(parse_version(*version).empty()) << *version;

  auto info = m.fetch_video_info(server.url("/media/video.mp4"));
  ASSERT_TRUE(info) << info.error().message();
  auto doc = nlohmann::json::parse(*info);
  // For a bare media file yt-dlp takes the id and title from the file name, here "video" from
  // video.mp4.
  EXPECT_EQ(doc.value("id", ""), "video");
  EXPECT_EQ(doc.value("title", ""), "video");

  auto flat = m.fetch_flat_playlist(server.url("/media/video.mp4"));
  ASSERT_TRUE(flat) << flat.error().message();
  EXPECT_EQ(nlohmann::json::parse(*flat).value("id", ""), "video");

  // No route exists for this path, so yt-dlp fails and its own error text must follow the
  // manager's prefix.
  auto missing = m.fetch_video_info(server.url("/media/none.mp4"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("Failed to fetch video info: ", 0), 0u);
  EXPECT_NE(missing.error().message().find("HTTP Error 404"), std::string::npos)
      << missing.error().message();
}

}  // namespace
}  // namespace vl
