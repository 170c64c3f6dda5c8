// Commands whose bodies are not built yet answer a plain error instead of a made-up success.
// Whoever builds a body removes its stub here.

#include "src/commands/bodies.h"

namespace vl::commands {

namespace {
Answer pending(const char* name) { return Error(std::string(name) + " is not available yet"); }
}  // namespace

Answer add_to_queue(const AppHandle&, const std::string&, const std::string&, const std::string&,
                    const std::string&, const std::string&, const std::optional<std::string>&) {
  return pending("add_to_queue");
}
Answer add_direct_to_queue(const AppHandle&, const std::string&) {
  return pending("add_direct_to_queue");
}
Answer get_queue(const AppHandle&) { return pending("get_queue"); }
Answer remove_from_queue(const AppHandle&, const std::string&) {
  return pending("remove_from_queue");
}
Answer download_video(const AppHandle&, const std::string&, const std::string&, const std::string&,
                      const std::string&, const std::string&, const std::string&) {
  return pending("download_video");
}
Answer download_video_direct(const AppHandle&, const std::string&) {
  return pending("download_video_direct");
}
Answer cancel_download(const AppHandle&, const std::string&) { return pending("cancel_download"); }
Answer get_video_formats(const AppHandle&, const std::string&) {
  return pending("get_video_formats");
}
Answer is_video_downloaded(const AppHandle&, const std::string&) {
  return pending("is_video_downloaded");
}
Answer get_download_path(const AppHandle&, const std::string&) {
  return pending("get_download_path");
}
Answer verify_video_file(const AppHandle&, const std::string&) {
  return pending("verify_video_file");
}
Answer delete_downloaded_video(const AppHandle&, const std::string&) {
  return pending("delete_downloaded_video");
}
Answer delete_orphan_files(const AppHandle&) { return pending("delete_orphan_files"); }
Answer convert_video_to_mp3(const AppHandle&, const std::string&, const std::string&) {
  return pending("convert_video_to_mp3");
}
Answer has_mp3_file(const AppHandle&, const std::string&) { return pending("has_mp3_file"); }
Answer get_mp3_path(const AppHandle&, const std::string&) { return pending("get_mp3_path"); }

}  // namespace vl::commands
