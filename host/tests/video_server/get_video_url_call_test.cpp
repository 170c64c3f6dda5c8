// get_video_url as the page calls it: through the dispatcher, on the stores that start-up made.
#include <gtest/gtest.h>

#include <fstream>

#include "src/stores/downloads.h"
#include "src/video_server/video_server.h"
#include "tests/harness/harness.h"

namespace vl {
namespace {

TEST(GetVideoUrlCall, AnswersTheUrlOfARecordedDownload) {
  harness::Host host;
  ASSERT_TRUE(host.setup_result().ok());
  const auto file = host.temp_dir() / "clip.mp4";
  std::ofstream(file) << "data";
  // The store comes from the host's own state, so the record added here is the one the dispatched
  // command looks up.
  auto downloads = host.app().state<DownloadsStore>();
  ASSERT_NE(downloads, nullptr);
  ASSERT_TRUE(
      downloads->add_record({"vid1", "chan", file.string(), "2024-01-01T00:00:00+00:00"}).ok());

  // The hash is taken over the canonical path, so the expected URL still matches if the temp
  // directory is reached through a symlink.
  const std::string hash = video_path_hash(std::filesystem::canonical(file));
  EXPECT_EQ(host.call_ok("get_video_url", {{"videoId", "vid1"}}),
            "http://localhost:1422/video/" + hash);
  // An unknown id is a successful call that answers null, while a call without videoId is an
  // error.
  EXPECT_TRUE(host.call_ok("get_video_url", {{"videoId", "other"}}).is_null());
  EXPECT_NE(host.call_error("get_video_url", nlohmann::json::object()), "");
}

}  // namespace
}  // namespace vl
