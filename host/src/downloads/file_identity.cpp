/*
 * Turns a stat result into the four numbers that a file is recognised by, with the modification
 * time packed into one nanosecond count; the path form makes the stat itself.
 */
#include "src/downloads/file_identity.h"

#include <sys/stat.h>

namespace vl {

FileIdentity identity_of(const struct stat& st) {
  auto ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u +
            static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), ns};
}

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity_of(st);
}

}  // namespace vl
