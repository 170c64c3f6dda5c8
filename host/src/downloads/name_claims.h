// The names that runs hold in a folder while they write under them: in memory between the runs
// of this process, and on disk between instances that share a folder (two users, two data
// folders). A run takes its name on disk, atomically, before its yt-dlp starts: it creates
// "<candidate>.vidlarn-claim" exclusively (atomic on local drives, NFS and SMB alike), and a name
// whose marker another run created is taken, so that run goes on to the next name. The marker
// holds the host's process identity; it goes once the run's records are written (a restart after
// a kill before then finds the run's file by it), stays as the run's leftover when its host is
// killed, and the leftover sweep removes it once its host is gone.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "src/downloads/download_names.h"
#include "src/downloads/file_identity.h"

namespace vl {

class NameClaim {
 public:
  struct Request {
    std::string video_id;
    // Whether the run may go on under a name with this file lying there: its video's own
    // leftover (FolderOwners::continues). A claim marker is taken over only so.
    MayContinue may_continue;
    std::vector<std::string> preferred;  // the names under which its own leftovers lie
    std::function<bool()> stopped;       // whether the run has been stopped
  };
  // Picks the unique name for `base` in `folder` and claims it, in memory and on disk, in one
  // step.
  static std::unique_ptr<NameClaim> claim(const std::filesystem::path& folder,
                                          const std::string& base, Request request = {});
  // Waits, at most `limit`, while a stopped run of `video_id` in `folder` has a yt-dlp that still
  // writes, or records what it left: that is the video's to continue. A run stopped before its
  // yt-dlp started holds nothing up. Ends at once when `cancelled` answers true.
  static void await_stopped(const std::filesystem::path& folder, const std::string& video_id,
                            std::chrono::milliseconds limit,
                            const std::function<bool()>& cancelled);
  // Releases the name.
  ~NameClaim();
  NameClaim(const NameClaim&) = delete;
  NameClaim& operator=(const NameClaim&) = delete;

  const UniqueName& name() const { return name_; }
  // Its yt-dlp has started.
  void writing() const;
  // The marker it made, as it made it; none where it could make none.
  const std::optional<FileIdentity>& marker() const { return marker_identity_; }
  // Whether a stem is the candidate of another running download of this folder, in this process
  // or by its marker (letter case aside, as the names of a folder are).
  bool stem_taken_by_other(std::string_view stem) const;

 private:
  NameClaim(std::string folder_key, UniqueName name);
  std::string folder_key_;
  UniqueName name_;
  std::optional<std::filesystem::path> marker_;  // the one it created
  std::optional<FileIdentity> marker_identity_;
};

// Whether `file` of `folder` lies under a name that another run than `candidate`'s holds now: a
// run of this process, or one of any instance by its marker. Where the file is named under both,
// the longer name decides ("Clip.v2" beside "Clip"). `candidate` may be empty (no run's view).
bool held_by_other_run(const std::filesystem::path& folder, std::string_view candidate,
                       const std::filesystem::path& file);

// The host that created a claim marker; none when it does not say.
std::optional<platform::ProcessIdentity> claim_marker_owner(const std::filesystem::path& marker);

// Who holds a claim marker. Living: its host runs on this machine now. Gone: it ran in this
// boot and has ended (its pid may be another process's now). Unknown: this machine cannot tell,
// the marker being empty (not written yet), unreadable, or written in another boot (another
// machine on a share, or this one before a restart).
enum class MarkerHolder { Gone, Living, Unknown };
MarkerHolder claim_marker_holder(const std::filesystem::path& marker);

// Whether no host that this machine sees running holds the marker (Gone or Unknown).
bool claim_marker_orphaned(const std::filesystem::path& marker);
// Whether the run that created the marker may still write under its name: a run of this process
// that holds the name, or another host that lives.
bool claim_marker_in_use(const std::filesystem::path& marker);

// How long a marker whose holder is Unknown still holds its name after the last change to it or
// to a file under its name. A running yt-dlp writes its .part many times a second, makes its
// first file seconds after the marker, and gives up on a stalled transfer after its socket
// timeout (20 s) times its retries (10, more for fragments): a few minutes without a write.
inline constexpr std::chrono::minutes kUncheckableMarkerKept{10};

// Whether a run may still write the file `name` of `folder`: a marker its own name, another file
// each name it lies under (its text up to a dot) is held by a run of this process, by another
// living host's marker, or by a marker this machine cannot check that, or a file under its name,
// changed within kUncheckableMarkerKept (or in the future).
bool name_in_use(const std::filesystem::path& folder, std::string_view name);

}  // namespace vl
