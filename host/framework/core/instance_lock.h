// One running instance per data folder: an exclusive lock on a file in that folder, held for the
// life of the process. The system drops it when the process ends, however it ends.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"

namespace vl {

class InstanceLock {
 public:
  // Takes the lock on `file` (created when missing) without waiting. Nothing when another
  // process holds it; an error when the file cannot be opened or locked for another reason.
  static Result<std::optional<InstanceLock>> try_acquire(const std::filesystem::path& file);

  InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vl
