// Deleting one downloaded video with everything kept for it, and sweeping the leftovers of
// broken downloads from the download directory.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/log.h"
#include "src/commands/bodies.h"
#include "src/commands/library_support.h"
#include "src/commands/media_files.h"
#include "src/downloads/download_core.h"
#include "src/downloads/file_owner.h"
#include "src/stores/downloads.h"
#include "src/stores/file_mapping.h"
#include "src/stores/queue.h"
#include "src/stores/settings.h"

namespace vl::commands {

using namespace media;

namespace {

// Unlinks a file; a folder (or anything unlink refuses) stays and the failure line is written.
void delete_file(const std::string& path, std::string_view what) {
  if (::unlink(path.c_str()) != 0) {
    int err = errno;
    log::error_line("Failed to delete " + std::string(what) + " " + path_text(path) + ": " +
                    os_error_text(err));
  }
}

// The file of a video: its mapped path (not tested), else its recorded path. Store failures
// count as nothing found.
std::optional<std::string> delete_target(const AppHandle& app, const std::string& video_id) {
  if (auto mapping = app.state<FileMapping>()) {
    if (auto mapped = mapped_path(*mapping, video_id)) return mapped;
  }
  if (auto downloads = app.state<DownloadsStore>()) {
    if (auto recorded = downloads->get_file_path(video_id); recorded && *recorded)
      return std::move(**recorded);
  }
  return std::nullopt;
}

struct Sweep {
  std::uint32_t count = 0;
  // The download directory's real path: links are followed only to folders inside it.
  std::string root;
  // Folders already swept, so that a link back up the tree is entered once.
  std::set<std::pair<dev_t, ino_t>> visited;
};

// The real path of the folder open as `fd`, when `path` still leads to it.
std::optional<std::string> real_folder(const std::string& path, const struct stat& opened) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  struct stat st {};
  if (::stat(resolved, &st) != 0 || st.st_dev != opened.st_dev || st.st_ino != opened.st_ino)
    return std::nullopt;
  return std::string(resolved);
}

bool inside(std::string_view real, std::string_view root) {
  if (real == root || root == "/") return true;
  return real.size() > root.size() && real.starts_with(root) && real[root.size()] == '/';
}

Result<void> delete_orphan_files_in(const std::string& folder, Sweep& sweep) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ok();
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return ok();
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  struct stat folder_stat {};
  if (::fstat(fd, &folder_stat) != 0) return ok();
  // A link out of the download directory leads to other programs' files.
  auto real = real_folder(folder, folder_stat);
  if (!real) return ok();
  if (sweep.root.empty()) sweep.root = *real;
  if (!inside(*real, sweep.root)) return ok();
  if (!sweep.visited.emplace(folder_stat.st_dev, folder_stat.st_ino).second) return ok();

  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return Error("Failed to read directory entry: " + os_error_text(errno));
      return ok();
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;

    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, 0) != 0) continue;  // a broken link
    if (S_ISDIR(st.st_mode)) {
      VL_TRY(delete_orphan_files_in(path, sweep));
      continue;
    }
    // What a run of any instance may still write under stays, with its claim marker.
    if (!S_ISREG(st.st_mode) || !file_use_allowed(FileUse::Sweep, sweep_facts(folder, name)))
      continue;
    // Within the folder checked above, whatever its path leads to now.
    if (::unlinkat(fd, entry->d_name, 0) == 0) {
      ++sweep.count;
    } else {
      int err = errno;
      log::error_line("Failed to delete orphan file " + path_text(path) + ": " +
                      os_error_text(err));
    }
  }
}

}  // namespace

Answer delete_downloaded_video(const Call& call, const std::string& video_id) {
  auto target = delete_target(call.app, video_id);
  if (target) {
    if (auto mp3 = mp3_path_for(*target); mp3 && path_exists(*mp3)) delete_file(*mp3, "MP3 file");
  }
  if (auto mapping = call.app.state<FileMapping>()) (void)mapping->remove_mapping(video_id);
  if (auto downloads = call.app.state<DownloadsStore>()) (void)downloads->remove_record(video_id);
  if (auto queue = call.app.state<QueueStore>()) (void)queue->remove_item(video_id);
  call.app.emit(kQueueUpdatedEvent, "null");
  if (target && path_exists(*target)) delete_file(*target, "file");
  return std::string("null");
}

Answer delete_orphan_files(const Call& call) {
  VL_TRY_ASSIGN(auto settings, need<SettingsStore>(call));
  VL_TRY_ASSIGN(Settings s, settings->load());
  if (!s.download_directory || s.download_directory->empty())
    return Error("Download directory not set. Please configure it in settings.");
  const std::string& root = *s.download_directory;
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return std::string("0");
  Sweep sweep;
  VL_TRY(delete_orphan_files_in(root, sweep));
  return std::to_string(sweep.count);
}

}  // namespace vl::commands
