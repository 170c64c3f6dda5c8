// Whose leftovers lie where ("download_leftovers.json" in the data folder). yt-dlp continues
// whatever it finds under the name it is given, so a name with leftovers is given again only to
// the same video, and only while those files are as its run left them. A run is entered when its
// yt-dlp starts, so that what it leaves stays its video's whatever stops it: a failure or a
// cancel records its files when it ends, and the next start of the host those of a run its host
// did not live to end, once that run's yt-dlp is stopped. An entry knows its own folder and
// waits for it while it is away, for a month at most.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"
#include "platform/process.h"
#include "src/downloads/file_identity.h"
#include "src/stores/json_store.h"

namespace vl {

// One file a download left behind, under the name it had then.
struct LeftoverFile {
  std::string name;
  FileIdentity identity;

  static constexpr auto json_fields() {
    return json::record<LeftoverFile>("LeftoverFile", json::field("name", &LeftoverFile::name),
                                      json::field("identity", &LeftoverFile::identity));
  }
};

// A run that is writing under its candidate: the host that started it and its yt-dlp, which
// leads a process group of its own.
struct RunningDownload {
  std::uint64_t host_pid = 0;
  std::uint64_t host_start_ticks = 0;
  std::uint64_t ytdlp_pid = 0;
  std::uint64_t ytdlp_start_ticks = 0;
  std::string boot_id;
  // Its host ended it while its folder could not be listed: what lies under the name once the
  // folder is back is the run's.
  bool ended = false;
  // The claim marker it made under its name: while that lies there as it was made, the name is
  // the run's; none where it made none.
  std::optional<FileIdentity> marker;

  static constexpr auto json_fields() {
    return json::record<RunningDownload>(
        "RunningDownload", json::field("host_pid", &RunningDownload::host_pid),
        json::field("host_start_ticks", &RunningDownload::host_start_ticks),
        json::field("ytdlp_pid", &RunningDownload::ytdlp_pid),
        json::field("ytdlp_start_ticks", &RunningDownload::ytdlp_start_ticks),
        json::field("boot_id", &RunningDownload::boot_id),
        json::field("ended", &RunningDownload::ended, json::kDefault),
        json::field("marker", &RunningDownload::marker));
  }
};

// Which folder it is, whatever its path leads to now: a drive that is away leaves its path
// missing, or an empty mount point (another folder) there; one that came back may have another
// device number, but keeps its folders' inode numbers.
struct FolderIdentity {
  std::uint64_t dev = 0, ino = 0;

  static constexpr auto json_fields() {
    return json::record<FolderIdentity>("FolderIdentity", json::field("dev", &FolderIdentity::dev),
                                        json::field("ino", &FolderIdentity::ino));
  }
};

// What a failed, stopped or killed download left under its candidate in its folder (partial
// files, single streams of a two-stream format, fragment states, a whole file it had not yet
// handed over), and whose video it is.
struct Leftovers {
  std::string folder;
  std::string candidate;
  std::string video_id;
  std::vector<LeftoverFile> files;
  // While the run goes on: its files change, and are recorded when it ends.
  std::optional<RunningDownload> running;
  std::optional<FolderIdentity> folder_identity;  // none in entries of earlier versions
  // When it was entered (wall clock); none in entries of earlier versions, which get the time
  // of the next write. No entry outlives kLeftoversKept.
  std::optional<std::uint64_t> entered_ns;

  static constexpr auto json_fields() {
    return json::record<Leftovers>("Leftovers", json::field("folder", &Leftovers::folder),
                                   json::field("candidate", &Leftovers::candidate),
                                   json::field("video_id", &Leftovers::video_id),
                                   json::field("files", &Leftovers::files),
                                   json::field("running", &Leftovers::running),
                                   json::field("folder_identity", &Leftovers::folder_identity),
                                   json::field("entered_ns", &Leftovers::entered_ns));
  }
};

// How long an entry is kept, whatever its folder: a drive that never comes back, or comes back
// with other inode numbers, must not make the file grow for ever.
inline constexpr auto kLeftoversKept = std::chrono::hours(24 * 30);

class RecordedFiles;

class LeftoverOwners {
 public:
  explicit LeftoverOwners(std::filesystem::path file) : file_(std::move(file)) {}

  // A run of `video_id` has started `ytdlp` writing under `candidate` in `folder`: until it
  // ends (keep or forget), what lies under that name is its.
  Result<void> start(const std::string& folder, const std::string& candidate,
                     const std::string& video_id, const platform::ProcessIdentity& ytdlp,
                     const std::optional<FileIdentity>& marker) const;
  // Records the files of `folder` named under `candidate` that `records` accepts as `video_id`'s
  // (FileUse::Record, or RecordKilled); with none, forgets the candidate. A folder that is away
  // (cannot be listed, or is another folder than the run's) keeps the entry, to be recorded once it
  // is back.
  Result<void> keep(const std::string& folder, const std::string& candidate,
                    const std::string& video_id,
                    const std::function<bool(const std::filesystem::path&)>& records) const;
  // Forgets what `candidate` left in `folder` (its run finished with them).
  Result<void> forget(const std::string& folder, const std::string& candidate) const;
  // Every entry; an unreadable file counts as none, an entry whose names would lead out of its
  // folder or are not its candidate's as none of them.
  std::vector<Leftovers> load() const;
  // The runs that no host goes on with: those whose host is gone, whose yt-dlp (only that very
  // process, never another that took its number) is stopped first, waiting at most
  // `stop_limit`, and those whose host ended them while their folder was away. What lies under
  // each one's name is recorded as its video's once its own folder can be listed (a run whose
  // folder is away stays for later). Every entry, settled.
  std::vector<Leftovers> settle(std::chrono::milliseconds stop_limit,
                                const std::shared_ptr<const RecordedFiles>& recorded) const;

 private:
  JsonFile file_;
};

// Whether `file` is one of the files that `video_id` left under `candidate` in `folder`, as it
// was then (same identity).
bool is_own_leftover(const std::vector<Leftovers>& entries, std::string_view folder,
                     std::string_view candidate, std::string_view video_id,
                     const std::filesystem::path& file);
// Whether `file` is one that another video, or another name, left in `folder`, as it was then.
bool is_others_leftover(const std::vector<Leftovers>& entries, std::string_view folder,
                        std::string_view candidate, std::string_view video_id,
                        const std::filesystem::path& file);

// The candidates under which `video_id` left files in `folder` that are still as it left them,
// the latest first: its next run goes on under one of them.
std::vector<std::string> own_candidates(const std::vector<Leftovers>& entries,
                                        std::string_view folder, std::string_view video_id);

}  // namespace vl
