// Whose file it is: the one rule by which a run may continue, take or record a file of its
// folder, and the facts it is decided on. The name choice, the claims between runs, the
// leftovers' owners, the settle at start, the record of an interrupted run and the output
// searches all ask it.
//
// A file that another video's download record points at is no one's to continue, take or
// record; nor is a file under a name that another run holds now, or another video's recorded
// leftover. A run whose claim marker is no longer there as it made it (another instance swept it
// away, and may have written under the name since) has nothing under its name but the file its
// journal identified. Beyond that:
//   Continue  yt-dlp may go on under the run's name with the file lying there: it is the video's
//             own leftover, as its earlier run left it (a claim marker only once its host is
//             gone).
//   Take      the file is the download of a run that yt-dlp ended cleanly: a whole file of the
//             run's name ("<candidate>.<media ext>") or one yt-dlp named; never a partial file, a
//             single stream of a two-stream format, or a claim marker; and never a file that was
//             there before the run, unless it is the video's own whole leftover that the run
//             found downloaded already.
//   TakeFailed  the same for a run that yt-dlp ended with an error: only a whole file that yt-dlp
//             reported finished.
//   Record    the file is what a run that ended left, for its video's next run: named under the
//             run's name, and new since the run began (a whole file only when yt-dlp reported it
//             finished, where its lines named any file: another program may have written under
//             the final name) unless it is the video's own already.
//   RecordKilled  the same for a run whose lines are lost (its host was killed): whatever came
//             under its name.
//   Sweep     the leftover sweep may delete it: a partial file or a claim marker that no run may
//             still write under (name_in_use), whichever instance on whichever machine.
#pragma once

#include <sys/types.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "src/downloads/download_leftovers.h"
#include "src/downloads/download_names.h"
#include "src/downloads/file_identity.h"
#include "src/stores/downloads.h"

namespace vl {

class OutputReport;

enum class FileUse { Continue, Take, TakeFailed, Record, RecordKilled, Sweep };

struct FileFacts {
  // What its name says, for the run's name.
  bool under_candidate = false;  // "<candidate>" or "<candidate>.…"
  bool whole = false;            // "<candidate>.<media ext>"
  bool single_stream = false;    // "<candidate>.f<format>.<ext>"
  bool partial = false;          // ".part", ".ytdl"
  bool claim_marker = false;     // "….vidlarn-claim"
  // Whose it is.
  bool recorded_for_other = false;  // another video's download record points at it
  bool held_by_other_run = false;   // it lies under a name that another run holds now
  bool others_leftover = false;     // another video's leftover, or under a run's not yet settled
  bool name_lost = false;           // the run's own claim marker is no longer there as it made it
  bool marker_in_use = false;
  bool name_in_use = false;   // a run may still write under a name it lies under (name_in_use) // a
                              // claim marker whose run may still write (its host lives)
  bool own_leftover = false;  // the video's own leftover under the run's name, unchanged
  bool identified = false;    // the file the run's journal identified as its download
  // What the run saw of it.
  bool there_before = false;       // there, the same file, before the run's yt-dlp started
  bool named = false;              // a line of yt-dlp's named it
  bool reported_finished = false;  // yt-dlp reported it finished
  bool run_named_files = false;    // yt-dlp's lines named any file at all (none: lost, or unknown)
};

// Whether a file with these facts may be used so.
bool file_use_allowed(FileUse use, const FileFacts& facts);
// What the leftover sweep knows of the file `name` of `folder`.
FileFacts sweep_facts(const std::filesystem::path& folder, std::string_view name);

// The files that download records point at, as they were when first seen: a record whose file
// was gone holds none, not even a file that comes under its name later (another video of the
// same title downloaded after the user deleted the first one's file). A record is looked at when
// first asked about, or when a run names the files it may write (see_under).
class RecordedFiles {
 public:
  RecordedFiles() = default;
  // Where `earlier` saw a record already (same video, same path), the file it saw then.
  explicit RecordedFiles(const DownloadMap& records, const RecordedFiles* earlier = nullptr);
  // From the store; none recorded when it cannot be read.
  static std::shared_ptr<const RecordedFiles> of(const DownloadsStore* store,
                                                 const RecordedFiles* earlier = nullptr);
  // Whether a record of another video than `video_id` holds `file`.
  bool holds(const std::filesystem::path& file, std::string_view video_id) const;
  // Looks now at the records whose file is named under `candidate`: the names a run under it
  // writes.
  void see_under(std::string_view candidate) const;

 private:
  struct Held {
    std::string video_id;
    std::string path;
    mutable std::optional<std::optional<FileIdentity>> seen;  // none until looked at
    const std::optional<FileIdentity>& file() const;
  };
  mutable std::mutex mu_;
  std::multimap<std::string, Held> by_name_;  // file name → record
};

// The run a question is asked for: its name and video, and the claim marker it made.
struct RunName {
  std::string candidate;
  std::string video_id;
  // The marker it created under its name; none where it made none (a folder that takes no
  // marker, or an entry of an earlier version).
  std::optional<FileIdentity> marker;
};

// What a run saw of its folder while it ran. A run whose host was killed saw nothing.
struct RunSight {
  // Name → inode, just before its yt-dlp started; none when that is not known (a restart), the
  // video's own leftovers then being what the leftovers' owners say.
  std::optional<std::map<std::string, ino_t>> before;
  std::set<std::string> own_before;  // its video's own leftovers among them, as they were
  const OutputReport* report = nullptr;
  // The file its journal identified as its download (a restart after a kill).
  std::optional<FileIdentity> identified;
};

// What is known of whose each file of one folder is.
class FolderOwners {
 public:
  // `folder` as its absolute path is the folder of the leftovers' entries.
  FolderOwners(std::filesystem::path folder, std::vector<Leftovers> entries,
               std::shared_ptr<const RecordedFiles> recorded);
  // The same owners with the records as they are now.
  FolderOwners with_records(std::shared_ptr<const RecordedFiles> recorded) const;

  FileFacts facts(const std::filesystem::path& file, const RunName& run,
                  const RunSight* seen = nullptr) const;
  bool allows(FileUse use, const std::filesystem::path& file, const RunName& run,
              const RunSight* seen = nullptr) const {
    return file_use_allowed(use, facts(file, run, seen));
  }
  // The question of the free-name rule for a run of `video_id`: may it go on under a name with
  // a file lying there? Under its own `candidate` (once it holds one), yes.
  MayContinue continues(const std::string& video_id, const std::string& candidate = {}) const;
  // Whether the claim marker under the run's name is the one it made, or, where it made none
  // that is known, one whose host is gone: the run's to remove.
  bool own_marker_left(const RunName& run) const;

  const std::shared_ptr<const RecordedFiles>& recorded() const { return recorded_; }
  const std::vector<Leftovers>& entries() const { return entries_; }
  const std::filesystem::path& folder() const { return folder_; }
  const std::string& folder_text() const { return folder_text_; }

 private:
  std::filesystem::path folder_;
  std::string folder_text_;
  std::vector<Leftovers> entries_;
  std::shared_ptr<const RecordedFiles> recorded_;
};

}  // namespace vl
