/*
 * Finds the per-user data folder and the temporary folder from the environment, with fallbacks
 * when a variable is missing or unusable.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace vl::platform {

Result<std::filesystem::path> roaming_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    std::filesystem::path p(xdg);
    if (p.is_absolute()) return p;
  }
  const char* home = std::getenv("HOME");
  std::string home_s;
  // An empty HOME counts as unset, so the password database is asked; a relative HOME is not
  // replaced and ends in the error below.
  if (home && *home) {
    home_s = home;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    home_s = pw->pw_dir;
  }
  std::filesystem::path h(home_s);
  if (home_s.empty() || !h.is_absolute()) return Error("unknown path");
  return h / ".local" / "share";
}

std::filesystem::path temp_dir() {
  std::error_code ec;
  auto p = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : p;
}

}  // namespace vl::platform
