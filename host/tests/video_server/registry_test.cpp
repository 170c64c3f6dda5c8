// Path hashes and the addresses that registered files get.
#include "tests/video_server/server_env.h"

namespace vl::server_test {
namespace {

TEST(VideoPathHash, KnownValueAndUrl) {
  EXPECT_EQ(video_path_hash("abc"), "ef09e0f4895a251d");
  log::Capture capture;
  std::string url = register_video("/no/such/dir/clip.mp4");
  const std::string hash = video_path_hash("/no/such/dir/clip.mp4");
  EXPECT_EQ(url, "http://localhost:1422/video/" + hash);
  EXPECT_EQ(capture.out_lines(),
            Lines{"Registering video path: " + hash + " -> \"/no/such/dir/clip.mp4\""});
  // Registering again gives the same URL and keeps one entry under the hash.
  EXPECT_EQ(register_video("/no/such/dir/clip.mp4"), url);
  EXPECT_EQ(registered_video(hash), std::filesystem::path("/no/such/dir/clip.mp4"));
}

}  // namespace
}  // namespace vl::server_test
