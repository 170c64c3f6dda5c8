// The name rules of a download: safe names from titles and channel names, what a name says of a
// file, the candidate name that no file of the folder takes, and the final rename.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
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

// Whether this download may go on under `candidate` with `file` lying there: a leftover of its
// own earlier run of the same video, unchanged since (FolderOwners::continues).
using MayContinue =
    std::function<bool(std::string_view candidate, const std::filesystem::path& file)>;

// Whether a name is one that `stem` can have left or be given: "<stem>.<…>".
bool name_under(std::string_view name, std::string_view stem);
// The same for a file's name.
bool named_under(const std::filesystem::path& file, std::string_view candidate);
// Whether a file named `name`, seen by a run under `candidate`, lies under `holder` rather than
// the run's name: it is named under `holder`, and where it is named under both, the longer name
// decides ("Clip.v2.mp4.part" is "Clip.v2"'s beside "Clip").
bool lies_under_other(std::string_view name, std::string_view holder, std::string_view candidate);

// The unique-name rule: the first of `preferred` (the names under which this video's own
// leftovers lie), then the base name, "base (2)", "base (3)", ... that `taken` (when given) does
// not refuse and that no entry of the folder takes. An entry takes a name when its stem is that
// name or it is named under it (yt-dlp would continue a partial file or reuse a single stream
// under that name, and a partial file becomes "<name>.<ext>" when its download ends), letter
// case aside (FAT and exFAT drives hold "clip.mp4" and "Clip.mp4" as one file; NTFS does under
// Windows, though Linux tells them apart there),
// unless `may_continue` accepts it. A folder that cannot be listed ends the search
// with the current candidate.
UniqueName unique_name(const std::filesystem::path& folder, const std::string& base,
                       const std::function<bool(std::string_view)>& taken = {},
                       const MayContinue& may_continue = {},
                       const std::vector<std::string>& preferred = {});

// Whether an extension is one that yt-dlp gives a downloaded video or audio stream (letter case
// aside).
bool is_media_extension(std::string_view ext);

// Whether the file is named "<candidate>.<ext>" with a video or audio extension: the only name a
// finished download of that candidate can have. Anything else may be a fragment (".f137"), a
// thumbnail or another video's file.
bool is_candidate_media(const std::filesystem::path& file, std::string_view candidate);

// Whether the file is one stream of a two-stream format, "<candidate>.f<format>.<ext>": never a
// download by itself.
bool is_single_stream(const std::filesystem::path& file, std::string_view candidate);

// yt-dlp's partial files (".part") and fragment states (".ytdl").
bool is_partial_file(const std::filesystem::path& file);

// What marks a name taken on disk while a run writes under it: "<candidate>.vidlarn-claim",
// created exclusively before its yt-dlp starts, so that every instance's name rule sees it.
inline constexpr std::string_view kClaimMarkerExtension = "vidlarn-claim";
std::string claim_marker_name(std::string_view candidate);
bool is_claim_marker(const std::filesystem::path& file);

// A name that stays in its folder: not empty, not "." or "..", no "/" (or NUL).
bool is_plain_name(std::string_view name);

// Whether two names are one on a drive that ignores letter case (Unicode simple case folding).
bool same_name(std::string_view a, std::string_view b);

// The normalised rename: the found file becomes "base.ext" (ext: the found one, else "mp4"), or
// "base (k).ext" for the first k = 1, 2, ... whose name is free, whose stem no other entry of
// the folder takes (as in unique_name, with `may_continue`) and which `taken` (given the stem) does
// not refuse. Never replaces an existing file. Returns the final path; the error carries the
// system's text.
Result<std::filesystem::path> normalised_rename(
    const std::filesystem::path& found, const std::filesystem::path& folder,
    const std::string& base, const std::function<bool(std::string_view)>& taken = {},
    const MayContinue& may_continue = {});

// Whether `found` carries a name that the normalised rename gives ("base.ext" or
// "base (k).ext") and no other entry of the folder takes its stem, nor does `taken` refuse it.
bool has_free_final_name(const std::filesystem::path& found, const std::filesystem::path& folder,
                         const std::string& base,
                         const std::function<bool(std::string_view)>& taken = {},
                         const MayContinue& may_continue = {});

// The name the found file had, "unknown" when it has none or it is not valid UTF-8.
std::string original_file_name(const std::filesystem::path& found);

}  // namespace vl
