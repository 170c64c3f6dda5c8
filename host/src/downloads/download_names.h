// How a download names its file before yt-dlp runs and finds it again afterwards: safe names
// from titles and channel names, a candidate name no other file or running download uses, the
// search for what yt-dlp wrote, and the final rename.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vl {

inline constexpr std::string_view kAdHocChannelId = "adhoc";
inline constexpr std::string_view kAdHocFolderName = "Ad-hoc downloads";
inline constexpr std::string_view kDefaultFormatSelector =
    "best[height<=1080]/best[height<=720]/best";

// A file name holds at most 255 bytes. Base names leave room for what yt-dlp and the rename add
// (" (12)", ".f137", ".mp4", ".part", ".ytdl").
inline constexpr std::size_t kMaxBaseNameBytes = 200;
inline constexpr std::size_t kMaxFolderNameBytes = 255;

// Letters (Unicode Alphabetic), numbers (Nd, Nl, No), the ASCII blank, "-", "." and "_" stay;
// every other character becomes "_". Runs of blanks become one blank, runs of "_" one "_", and
// the ends are trimmed. May be empty.
std::string sanitize_file_name(std::string_view text);

// At most `max_bytes` bytes, cut at a character boundary, trailing blanks trimmed.
std::string fit_name(std::string_view name, std::size_t max_bytes);

// The base name of a download: the sanitised title, or the sanitised video id when the title
// leaves nothing or only dots (then "_"), cut to kMaxBaseNameBytes; a leading "." becomes "_"
// (one "_" where one follows it).
std::string download_base_name(std::string_view title, std::string_view video_id);

// A folder name from a channel name: sanitised, "_" when only dots are left (".", ".." would
// leave the download directory), cut to kMaxFolderNameBytes. Empty stays empty: the file then
// goes into the download directory itself.
std::string channel_folder_name(std::string_view channel_name);

// The folder of a queued item: "Ad-hoc downloads" for the ad-hoc channel id (exact case),
// otherwise the channel's folder name.
std::string queued_folder_name(std::string_view channel_id, std::string_view channel_name);

// The format selector: none, "" or exactly "best" give the default; anything else is the id
// trimmed of Unicode white space, "/", and the default.
std::string build_format_selector(const std::optional<std::string>& format_id);

// The extension and stem of a file name as the path library takes them ("..", and a name that
// starts with its only dot, have no extension); none when absent or not valid UTF-8.
std::optional<std::string> file_extension(const std::filesystem::path& path);
std::optional<std::string> path_library_stem(const std::filesystem::path& path);

struct UniqueName {
  std::string candidate;  // the stem yt-dlp is asked to write
  // candidate.%(ext)s, "%" escaped; relative to the folder, which is yt-dlp's working folder
  std::string output_template;
};

// Whether `file` is one that this download may continue under `candidate`: a leftover of its
// own earlier run of the same video, unchanged since.
using OwnLeftover =
    std::function<bool(std::string_view candidate, const std::filesystem::path& file)>;

// Whether a file's name is one that `candidate` can have left or be given: "<candidate>.<…>".
bool named_under(const std::filesystem::path& file, std::string_view candidate);

// The unique-name rule: the first of `preferred` (the names under which this video's own
// leftovers lie), then the base name, "base (2)", "base (3)", ... that `taken` (when given) does
// not refuse and that no entry of the folder takes. An entry takes a name when its stem is that
// name or it is named under it (yt-dlp would continue a partial file or reuse a single stream
// under that name, and a partial file becomes "<name>.<ext>" when its download ends), letter
// case aside (drives such as FAT, exFAT and NTFS hold "clip.mp4" and "Clip.mp4" as one file),
// unless `own` accepts it as this download's own. A folder that cannot be listed ends the search
// with the current candidate.
UniqueName unique_name(const std::filesystem::path& folder, const std::string& base,
                       const std::function<bool(std::string_view)>& taken = {},
                       const OwnLeftover& own = {}, const std::vector<std::string>& preferred = {});

// Whether an extension is one that yt-dlp gives a downloaded video or audio stream (letter case
// aside).
bool is_media_extension(std::string_view ext);

// Whether the file is named "<candidate>.<ext>" with a video or audio extension: the only name a
// finished download of that candidate can have. Anything else may be a fragment (".f137"), a
// thumbnail or another video's file.
bool is_candidate_media(const std::filesystem::path& file, std::string_view candidate);

// Which files the output search takes by their name.
enum class OutputStems {
  // The stem begins with the candidate, or the extension is a video one.
  Loose,
  // is_candidate_media.
  Exact,
};

// The output search: the newest regular file of the folder (links followed) that is not a
// ".part"/".ytdl" leftover, is not empty, was modified at most 300 s before `now` and not after
// it, and whose name `stems` accepts. Files for which `skip` answers true are left out. None
// when nothing passes.
std::optional<std::filesystem::path> search_output(
    const std::filesystem::path& folder, std::string_view candidate,
    std::chrono::system_clock::time_point now,
    const std::function<bool(const std::filesystem::path&)>& skip = {},
    OutputStems stems = OutputStems::Loose);

// The normalised rename: the found file becomes "base.ext" (ext: the found one, else "mp4"), or
// "base (k).ext" for the first k = 1, 2, ... whose name is free, whose stem no other entry of
// the folder takes (as in unique_name, with `own`) and which `taken` (given the stem) does not
// refuse.
// Never replaces an existing file. Returns the final path; the error carries the system's text.
Result<std::filesystem::path> normalised_rename(
    const std::filesystem::path& found, const std::filesystem::path& folder,
    const std::string& base, const std::function<bool(std::string_view)>& taken = {},
    const OwnLeftover& own = {});

// Whether `found` carries a name that the normalised rename gives ("base.ext" or
// "base (k).ext") and no other entry of the folder takes its stem, nor does `taken` refuse it.
bool has_free_final_name(const std::filesystem::path& found, const std::filesystem::path& folder,
                         const std::string& base,
                         const std::function<bool(std::string_view)>& taken = {},
                         const OwnLeftover& own = {});

// The name the found file had, "unknown" when it has none or it is not valid UTF-8.
std::string original_file_name(const std::filesystem::path& found);

// The file that a line of yt-dlp's standard output names as what it wrote ("[download]
// Destination: …", "… has already been downloaded", "[Merger] Merging formats into "…"", a post
// processor's "Destination: …", "Not remuxing media file "…"", "Moving file "…" to "…""), as
// printed (relative to yt-dlp's working folder, or absolute); none for any other line.
std::optional<std::string> output_named_in_line(std::string_view line);

// What yt-dlp's standard output says of the files it writes, read line by line.
class OutputReport {
 public:
  void read(std::string_view line);
  // Every file a line named, in order.
  const std::vector<std::string>& named() const { return named_; }
  // The files it reported finished, in order: a download that reached its end ("[download]
  // 100% of …" after its destination: the partial file is renamed by then), a file it found
  // downloaded already, a media file it left as it was, a merge's destination, and a conversion
  // or a move that it went on past (a later line). A step still under way when yt-dlp gave up
  // may have left its output part way, or not written it at all.
  const std::vector<std::string>& finished() const { return finished_; }

 private:
  std::vector<std::string> named_, finished_;
  std::optional<std::string> downloading_;  // the destination of the download under way
  std::optional<std::string> step_;         // the output of the step under way
};

// The download among the files that yt-dlp named, latest first: the first that lies in
// `folder`, is a regular file (links followed), is neither a ".part" nor a ".ytdl" file, is not
// empty and for which `skip` does not answer true.
std::optional<std::filesystem::path> named_output(
    const std::filesystem::path& folder, const std::vector<std::string>& named,
    const std::function<bool(const std::filesystem::path&)>& skip = {});

// The download of a run that yt-dlp ended with an error: of the files it reported finished, the
// latest that named_output takes and that is_candidate_media. A failed remux leaves the merged
// file; anything written meanwhile under the run's names by someone else was never reported
// finished. None: the run failed.
std::optional<std::filesystem::path> failed_run_output(
    const std::filesystem::path& folder, const OutputReport& report, std::string_view candidate,
    const std::function<bool(const std::filesystem::path&)>& skip = {});

// The (folder, candidate) pairs of the downloads running in this process, so that two
// downloads of the same title never share a name, and files of one are never taken by another.
class NameClaim {
 public:
  struct Request {
    std::string video_id;
    OwnLeftover own;                     // this video's own leftovers
    std::vector<std::string> preferred;  // the names under which they lie
    // Whether the download has been stopped (a stopped download still holds its name while it
    // records what it left).
    std::function<bool()> stopped;
  };
  // Picks the unique name for `base` in `folder` and claims it, in one step.
  static std::unique_ptr<NameClaim> claim(const std::filesystem::path& folder,
                                          const std::string& base, Request request = {});
  // Waits, at most `limit`, while a stopped download of `video_id` still holds a name in
  // `folder`: what it leaves is that video's to continue, once recorded.
  static void await_stopped(const std::filesystem::path& folder, const std::string& video_id,
                            std::chrono::milliseconds limit);
  ~NameClaim();
  NameClaim(const NameClaim&) = delete;
  NameClaim& operator=(const NameClaim&) = delete;

  const UniqueName& name() const { return name_; }
  // Whether the file belongs to another download of this folder: its stem is another running
  // download's candidate (or begins with it and a "."), or another download finished under
  // that name a short while ago.
  bool belongs_to_other(const std::filesystem::path& file) const;
  // The first half of that: the stem is another running download's candidate (or begins with
  // it and a ".").
  bool running_other_claims(const std::filesystem::path& file) const;
  // Whether a stem is the candidate of another running download of this folder (letter case
  // aside, as the names of a folder are).
  bool stem_taken_by_other(std::string_view stem) const;
  // Records the final file name, so that later searches of other downloads leave it alone.
  void record_output(const std::filesystem::path& final_path) const;
  // The same for every file of the folder that this download's candidate names ("<candidate>"
  // or "<candidate>.<anything>"), that `is_new` accepts and that belongs to no other download:
  // what a failed or stopped download leaves stays its own.
  void record_leftovers(const std::function<bool(const std::filesystem::path&)>& is_new) const;

 private:
  NameClaim(std::string folder_key, UniqueName name);
  bool running_other_claims_locked(const std::filesystem::path& file) const;
  std::string folder_key_;
  UniqueName name_;
};

}  // namespace vl
