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

}  // namespace vl::commands
