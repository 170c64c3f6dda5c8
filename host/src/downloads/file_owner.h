// Whose file it is: the one rule by which a run may continue, take or record a file of its
// folder, and the facts it is decided on. The claims between runs, the leftovers' owners, the
// settle at start, the record of an interrupted run and the output searches all ask it.
//
// A file that a download record points at is no one's to continue, take or record; nor is a
// file under a name that another run holds now, or another video's recorded leftover. Beyond
// that:
//   Continue  yt-dlp may go on under the run's name with the file lying there: it is the video's
//             own leftover, as its earlier run left it.
//   Take      the file is the download of a run that yt-dlp ended cleanly: a whole file of the
//             run's name ("<candidate>.<media ext>") or one yt-dlp named; never a partial file, a
//             single stream of a two-stream format, or a claim marker; and never a file that was
//             there before the run, unless it is the video's own whole leftover that the run
//             found downloaded already.
//   TakeFailed  the same for a run that yt-dlp ended with an error: only a whole file that yt-dlp
//             reported finished.
//   Record    the file is what the run left, for its video's next run: named under the run's
//             name, and new since the run began unless it was the video's own already.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/downloads/download_leftovers.h"
#include "src/stores/downloads.h"

namespace vl {

enum class FileUse { Continue, Take, TakeFailed, Record };

struct FileFacts {
  // What its name says, for the run's name.
  bool under_candidate = false;  // "<candidate>" or "<candidate>.…"
  bool whole = false;            // "<candidate>.<media ext>"
  bool single_stream = false;    // "<candidate>.f<format>.<ext>"
  bool partial = false;          // ".part", ".ytdl"
  bool claim_marker = false;     // "….vidlarn-claim"
  // Whose it is.
  bool recorded_download = false;  // a download record points at it
  bool others = false;             // under a name another run holds, or another video's leftover
  bool own_leftover = false;       // the video's own leftover under the run's name, unchanged
  // What the run saw of it.
  bool there_before = false;  // there, the same file, before the run's yt-dlp started
  bool named = false;  // yt-dlp named it (a clean run) or reported it finished (a failed one)
};

bool may(FileUse use, const FileFacts& facts);

// The files that download records point at, recognised by their identity under any spelling of
// their folder.
class RecordedFiles {
 public:
  RecordedFiles() = default;
  explicit RecordedFiles(const DownloadMap& records);
  // From the store; none recorded when it cannot be read.
  static std::shared_ptr<const RecordedFiles> of(const DownloadsStore* store);
  bool holds(const std::filesystem::path& file) const;

 private:
  std::multimap<std::string, std::filesystem::path> by_name_;  // file name → recorded path
};

// What is known of whose each file of one folder is.
class FolderOwners {
 public:
  // `folder` as its absolute path is the folder of the leftovers' entries.
  FolderOwners(std::filesystem::path folder, std::vector<Leftovers> entries,
               std::shared_ptr<const RecordedFiles> recorded);

  // The facts of `file` for a run of `video_id` under `candidate` (what the run saw is left
  // false).
  FileFacts facts(const std::filesystem::path& file, std::string_view candidate,
                  std::string_view video_id) const;
  bool may(FileUse use, const std::filesystem::path& file, std::string_view candidate,
           std::string_view video_id) const {
    return vl::may(use, facts(file, candidate, video_id));
  }

  const std::vector<Leftovers>& entries() const { return entries_; }
  const std::string& folder_text() const { return folder_text_; }

 private:
  std::filesystem::path folder_;
  std::string folder_text_;
  std::vector<Leftovers> entries_;
  std::shared_ptr<const RecordedFiles> recorded_;
};

}  // namespace vl
