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

#include "base/error.h"
#include "base/json/json.h"
#include "src/downloads/file_identity.h"
#include "src/stores/json_store.h"

namespace vl {

struct JournalEntry {
  std::string folder;            // the target folder
  std::string candidate;         // the stem yt-dlp was asked to write
  std::string base;              // the base name of the final names
  std::uint64_t started_ns = 0;  // wall clock, just before yt-dlp was started
  // Set once the output is found, before it is renamed.
  std::optional<FileIdentity> file;
  // The claim marker the run made under its name (none where it made none): while it lies there
  // as it was made, what lies under the name is the run's.
  std::optional<FileIdentity> marker;

  static constexpr auto json_fields() {
    return json::record<JournalEntry>("JournalEntry", json::field("folder", &JournalEntry::folder),
                                      json::field("candidate", &JournalEntry::candidate),
                                      json::field("base", &JournalEntry::base),
                                      json::field("started_ns", &JournalEntry::started_ns),
                                      json::field("file", &JournalEntry::file),
                                      json::field("marker", &JournalEntry::marker));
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

// The finished file of an interrupted download in its folder: the newest non-empty regular file
// that `takes` accepts, modified since the start; when the run had found it already (its recorded
// identity), only that file. None when nothing qualifies.
std::optional<std::filesystem::path> interrupted_output(
    const JournalEntry& entry, const std::function<bool(const std::filesystem::path&)>& takes);

}  // namespace vl
