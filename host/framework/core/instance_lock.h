// One running instance per data folder: an exclusive lock on a file in that folder, held for the
// life of the process. The system drops it when the process ends, however it ends.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "base/error.h"
#include "base/scoped_fd.h"

namespace vl {

class InstanceLock {
 public:
  // Takes the lock on `file` (created when missing) without waiting. Nothing when another
  // process holds it; an error when the file cannot be opened or locked for another reason.
  static Result<std::optional<InstanceLock>> try_acquire(const std::filesystem::path& file);

  InstanceLock(InstanceLock&&) noexcept = default;
  InstanceLock& operator=(InstanceLock&&) noexcept = default;

 private:
  explicit InstanceLock(ScopedFD fd) : fd_(std::move(fd)) {}
  ScopedFD fd_;
};

}  // namespace vl
