// Which file it is, whatever name it has now: what the journal of queued runs and the record of
// leftovers both recognise files by.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/json/json.h"

namespace vl {

// A rename keeps all four; a write changes the size or the modification time.
struct FileIdentity {
  std::uint64_t dev = 0, ino = 0, size = 0, mtime_ns = 0;

  static constexpr auto json_fields() {
    return json::record<FileIdentity>("FileIdentity", json::field("dev", &FileIdentity::dev),
                                      json::field("ino", &FileIdentity::ino),
                                      json::field("size", &FileIdentity::size),
                                      json::field("mtime_ns", &FileIdentity::mtime_ns));
  }
  bool operator==(const FileIdentity&) const = default;
  // The same file, unchanged, whatever device number its drive was given when mounted again.
  bool same_across_mounts(const FileIdentity& o) const {
    return ino == o.ino && size == o.size && mtime_ns == o.mtime_ns;
  }
};

// The identity of the file at `path` (links followed); none when it cannot be read.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);
// The same from a stat the caller has made.
FileIdentity identity_of(const struct stat& st);

}  // namespace vl
