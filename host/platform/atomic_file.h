// One way to replace a file whole: a temporary file in the same folder is written, flushed to
// disk and renamed over the old one, then the folder is flushed, so that after a crash the name
// holds either the old or the new bytes, never a torn, empty or missing file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/scoped_fd.h"
#include "base/system.h"

namespace vl::platform {

struct AtomicWriteOptions {
  // Permission bits of the new file. When absent: those of the file replaced, or 0644 (less the
  // umask) for a new one.
  std::optional<unsigned> mode;
  // When set, receives the status of the new file as it was renamed into place (its inode,
  // size and modification time), so that a cache can recognise it later.
  struct stat* written_status = nullptr;
};

// Replaces the file at `path` with `bytes`. A symbolic link stays a link: the file at the end of
// its chain is replaced. On failure the old file is unchanged, the temporary file is removed and
// the error carries the system's text.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   const AtomicWriteOptions& options = {});

// The file that a write to `path` replaces: `path`, or the end of its chain of symbolic links
// (which need not exist yet). ELOOP's text after 40 links.
Result<std::filesystem::path> write_target(const std::filesystem::path& path);

// A new, empty temporary file beside `target` (mode 0644 less the umask), named as below; its
// path is stored in `tmp`.
Result<ScopedFD> create_temporary(const std::filesystem::path& target, std::filesystem::path& tmp);

// Temporary files are named ".<file name>.tmp-<pid>-<n>". True when `name` is one left by a process
// other than this one (that process died mid-write, or it would have renamed or removed it);
// `file_name`, when not empty, limits it to the temporaries of that file.
bool is_stale_temporary(std::string_view name, std::string_view file_name = {});

// Removes the stale temporaries (above) in `dir`. Failures are ignored.
void remove_stale_temporaries(const std::filesystem::path& dir, std::string_view file_name = {});

// Test seam: when set, replaces the system write() of write_file_atomically (to inject a full
// disk). Returns what write() would, setting errno on failure. Pass nullptr to restore.
using WriteFn = sys::WriteCall;
void set_write_hook_for_tests(WriteFn hook);

}  // namespace vl::platform
