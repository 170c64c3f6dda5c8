// Loaded with LD_PRELOAD, it plays a file system that refuses the kernel's no-replace rename, as
// NFS, SMB and many FUSE mounts do: renameat2 with RENAME_NOREPLACE fails with EINVAL; every
// other rename goes to the kernel.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr unsigned kRenameNoReplace = 1;  // RENAME_NOREPLACE
}

extern "C" int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path,
                         unsigned flags) {
  if (flags & kRenameNoReplace) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_renameat2, old_dir, old_path, new_dir, new_path, flags));
}
