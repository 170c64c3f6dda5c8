/*
 * Sets environment variables that steer the engine's painting when the given folder offers no
 * usable render node.
 */
#include "framework/gtk/painting.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace vl {

namespace {
constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr const char* kRasterizerThreads = "LP_NUM_THREADS";
}  // namespace

bool lacks_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  // A missing or unreadable folder sets ec, which ends the loop instead of throwing; the function
  // then reports that no node is usable.
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0) return false;
  }
  return true;
}

void choose_painting(const std::filesystem::path& dri) {
  if (!lacks_render_node(dri)) return;
  // A value the user set, whatever it is, stays.
  ::setenv(kCpuPainting, "1", /*overwrite=*/0);
  ::setenv(kRasterizerThreads, "2", /*overwrite=*/0);
}

}  // namespace vl
