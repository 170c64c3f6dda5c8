// What a queued download has put on disk so far, kept in the data folder
// ("download_journal.json") while it runs, so that a restart after the host was killed can
// recognise the finished file of the interrupted item and record it instead of downloading the
// video again under a new name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"
#include "src/stores/json_store.h"

namespace vl {

// Which file it is, whatever name it has now (a rename keeps all four).
struct FileIdentity {
  std::uint64_t dev = 0, ino = 0, size = 0, mtime_ns = 0;

  static constexpr auto json_fields() {
    return json::record<FileIdentity>("FileIdentity", json::field("dev", &FileIdentity::dev),
                                      json::field("ino", &FileIdentity::ino),
                                      json::field("size", &FileIdentity::size),
                                      json::field("mtime_ns", &FileIdentity::mtime_ns));
  }
};

struct JournalEntry {
  std::string folder;            // the target folder
  std::string candidate;         // the stem yt-dlp was asked to write
  std::string base;              // the base name of the final names
  std::uint64_t started_ns = 0;  // wall clock, just before yt-dlp was started
  // Set once the output is found, before it is renamed.
  std::optional<FileIdentity> file;

  static constexpr auto json_fields() {
    return json::record<JournalEntry>("JournalEntry", json::field("folder", &JournalEntry::folder),
                                      json::field("candidate", &JournalEntry::candidate),
                                      json::field("base", &JournalEntry::base),
                                      json::field("started_ns", &JournalEntry::started_ns),
                                      json::field("file", &JournalEntry::file));
  }
};

// Video id → entry.
using JournalEntries = std::map<std::string, JournalEntry>;

class DownloadJournal {
 public:
  explicit DownloadJournal(std::filesystem::path file) : file_(std::move(file)) {}

  // Replaces the entry of `video_id`.
  Result<void> put(const std::string& video_id, const JournalEntry& entry) const;
  Result<void> drop(std::string_view video_id) const;
  // Every entry; an unreadable file counts as none.
  JournalEntries load() const;
  // Empties the journal (after a restart has dealt with every entry).
  Result<void> clear() const;

 private:
  JsonFile file_;
};

// One file a download left behind, under the name it had then.
struct LeftoverFile {
  std::string name;
  FileIdentity identity;

  static constexpr auto json_fields() {
    return json::record<LeftoverFile>("LeftoverFile", json::field("name", &LeftoverFile::name),
                                      json::field("identity", &LeftoverFile::identity));
  }
};

// What a failed, stopped or killed download left under its candidate in its folder (partial
// files, single streams of a two-stream format, fragment states), and whose video it is.
struct Leftovers {
  std::string folder;
  std::string candidate;
  std::string video_id;
  std::vector<LeftoverFile> files;

  static constexpr auto json_fields() {
    return json::record<Leftovers>("Leftovers", json::field("folder", &Leftovers::folder),
                                   json::field("candidate", &Leftovers::candidate),
                                   json::field("video_id", &Leftovers::video_id),
                                   json::field("files", &Leftovers::files));
  }
};

// Whose leftovers lie where ("download_leftovers.json" in the data folder). yt-dlp continues
// whatever it finds under the name it is given, so a name with leftovers is given again only to
// the same video, and only while those files are as its run left them.
class LeftoverOwners {
 public:
  explicit LeftoverOwners(std::filesystem::path file) : file_(std::move(file)) {}

  // Records the files of `folder` named under `candidate` ("<candidate>.…") as `video_id`'s,
  // leaving out those `skip` answers true for; with none, forgets the candidate. Entries whose
  // files are all gone or changed are dropped on the way.
  Result<void> keep(const std::string& folder, const std::string& candidate,
                    const std::string& video_id,
                    const std::function<bool(const std::filesystem::path&)>& skip = {}) const;
  // Forgets what `candidate` left in `folder` (its run finished with them).
  Result<void> forget(const std::string& folder, const std::string& candidate) const;
  // Every entry; an unreadable file counts as none.
  std::vector<Leftovers> load() const;

 private:
  JsonFile file_;
};

// Whether `file` is one of the files that `video_id` left under `candidate` in `folder`, as it
// was then (same identity).
bool is_own_leftover(const std::vector<Leftovers>& entries, std::string_view folder,
                     std::string_view candidate, std::string_view video_id,
                     const std::filesystem::path& file);

// Whether another video than `video_id` left files under `candidate` in `folder` that are still
// as it left them: a finished file of that name would stop that video from continuing them.
bool others_leftovers_under(const std::vector<Leftovers>& entries, std::string_view folder,
                            std::string_view candidate, std::string_view video_id);

// The identity of the file at `path` (links followed); none when it cannot be read.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

// The finished file of an interrupted download in its folder: the file of the recorded identity
// when there is one, else the newest non-empty regular file whose stem is exactly the candidate
// (yt-dlp's finished name; its partial files have other stems), modified since the start and
// not a ".part" or ".ytdl" file. None when nothing qualifies.
std::optional<std::filesystem::path> interrupted_output(const JournalEntry& entry);

}  // namespace vl
