// Whose leftovers lie where ("download_leftovers.json" in the data folder). yt-dlp continues
// whatever it finds under the name it is given, so a name with leftovers is given again only to
// the same video, and only while those files are as its run left them. A run is entered when its
// yt-dlp starts, so that what it leaves stays its video's whatever stops it: a failure or a
// cancel records its files when it ends, and the next start of the host those of a run its host
// did not live to end, once that run's yt-dlp is stopped.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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

  static constexpr auto json_fields() {
    return json::record<RunningDownload>(
        "RunningDownload", json::field("host_pid", &RunningDownload::host_pid),
        json::field("host_start_ticks", &RunningDownload::host_start_ticks),
        json::field("ytdlp_pid", &RunningDownload::ytdlp_pid),
        json::field("ytdlp_start_ticks", &RunningDownload::ytdlp_start_ticks),
        json::field("boot_id", &RunningDownload::boot_id));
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

  static constexpr auto json_fields() {
    return json::record<Leftovers>("Leftovers", json::field("folder", &Leftovers::folder),
                                   json::field("candidate", &Leftovers::candidate),
                                   json::field("video_id", &Leftovers::video_id),
                                   json::field("files", &Leftovers::files),
                                   json::field("running", &Leftovers::running));
  }
};

class LeftoverOwners {
 public:
  explicit LeftoverOwners(std::filesystem::path file) : file_(std::move(file)) {}

  // A run of `video_id` has started `ytdlp` writing under `candidate` in `folder`: until it
  // ends (keep or forget), what lies under that name is its.
  Result<void> start(const std::string& folder, const std::string& candidate,
                     const std::string& video_id, const platform::ProcessIdentity& ytdlp) const;
  // Records the files of `folder` named under `candidate` ("<candidate>.…") as `video_id`'s,
  // leaving out those `skip` answers true for; with none, forgets the candidate. An entry whose
  // folder can be listed and whose files are all gone or changed is dropped on the way.
  Result<void> keep(const std::string& folder, const std::string& candidate,
                    const std::string& video_id,
                    const std::function<bool(const std::filesystem::path&)>& skip = {}) const;
  // Forgets what `candidate` left in `folder` (its run finished with them).
  Result<void> forget(const std::string& folder, const std::string& candidate) const;
  // Every entry; an unreadable file counts as none.
  std::vector<Leftovers> load() const;
  // At the start of a host: the runs whose host has gone without ending them. Each one's yt-dlp
  // (only that very process, never another that took its number) is stopped, waiting at most
  // `stop_limit`, then what lies under its candidate is recorded as its video's. A run whose
  // folder cannot be listed now stays for a later start.
  void settle_interrupted_runs(std::chrono::milliseconds stop_limit) const;

 private:
  JsonFile file_;
};

// The host process itself, as runs record it.
const std::optional<platform::ProcessIdentity>& this_host();

// Whether `file` is one of the files that `video_id` left under `candidate` in `folder`, as it
// was then (same identity).
bool is_own_leftover(const std::vector<Leftovers>& entries, std::string_view folder,
                     std::string_view candidate, std::string_view video_id,
                     const std::filesystem::path& file);

// The candidates under which `video_id` left files in `folder` that are still as it left them,
// the latest first: its next run goes on under one of them.
std::vector<std::string> own_candidates(const std::vector<Leftovers>& entries,
                                        std::string_view folder, std::string_view video_id);

}  // namespace vl
