// Commands whose bodies are not built yet answer a plain error instead of a made-up success.
// Whoever builds a body removes its stub here.

#include "src/commands/bodies.h"

namespace vl::commands {

namespace {
Answer pending(const char* name) { return Error(std::string(name) + " is not available yet"); }
}  // namespace

Answer download_video_direct(const AppHandle&, const std::string&) {
  return pending("download_video_direct");
}

}  // namespace vl::commands
