// get_video_url: registers a downloaded file with the local video server and answers its URL.

#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "src/commands/bodies.h"
#include "src/stores/downloads.h"
#include "src/video_server/server_port.h"
#include "src/video_server/video_server.h"

namespace vl::commands {

Answer get_video_url(const Call& call, const std::string& video_id) {
  VL_TRY_ASSIGN(auto downloads, need<DownloadsStore>(call));
  VL_TRY_ASSIGN(auto recorded, downloads->get_file_path(video_id));
  if (!recorded) return std::string("null");

  const std::filesystem::path path(*recorded);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::string("null");

  // The registry is keyed by the final, link-free path, so every spelling of one file gives
  // one URL.
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) {
    return Error("Failed to get absolute path: " + ec.message() + " (os error " +
                 std::to_string(ec.value()) + ")");
  }
  // The URL names the port the server really listens on (a free one when it was asked for
  // port 0); without a server, the port the application promises.
  auto server = call.app.state<VideoServerPort>();
  const uint16_t port = server ? server->url_port() : kVideoServerPort;
  return nlohmann::json(register_video(canonical, port)).dump();
}

}  // namespace vl::commands
