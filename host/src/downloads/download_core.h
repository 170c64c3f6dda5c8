// The one download core behind every yt-dlp download: the queued download of the queue worker,
// the immediate download_video and the direct download_video_direct. The three differ only in
// the fields of DownloadRequest; the steps are here once.
//
// A queued or immediate run:
//   VL_TRY_ASSIGN(auto services, DownloadServices::from_app(app));
//   VL_TRY_ASSIGN(auto dir, checked_download_directory(*app.state<SettingsStore>()));
//   VL_TRY(run_download(services, dir, request));
//
// A direct run (a video known only by its address) first checks the directory the same way,
// then makes sure yt-dlp is there and asks it for the video's id and title, then calls
// run_download with: video_id and title from that record, video_url the watch address,
// format_id none (the default selector), record_channel_id "adhoc", folder_name
// kAdHocFolderName, reader Plain, texts Direct, pause 1 s, ensure_ytdlp false.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "framework/core/app_handle.h"
#include "platform/process.h"
#include "src/downloads/active_downloads.h"
#include "src/downloads/download_journal.h"
#include "src/downloads/download_leftovers.h"

namespace vl {

class DownloadsStore;
class FileMapping;
class YtDlpManager;
class FFmpegManager;
class QueueStore;
class SettingsStore;

inline constexpr std::string_view kDownloadProgressEvent = "download-progress";

// The limits of a download's waits, and why each is what it is.
namespace download_waits {
// A new run of a video waits for a stopped run of it while that run's yt-dlp lives and it
// records what it left: a killed yt-dlp is gone within milliseconds, so this only bounds one
// that will not die (stuck in a stalled share's I/O).
inline constexpr std::chrono::seconds kStoppedRun{30};
// A dead host's yt-dlp group, killed at the next start or run, before its files are recorded:
// as long, for the same reason, on the start's path, where a longer wait would hold up the window.
inline constexpr std::chrono::seconds kDeadHostsYtDlp{5};
// A descendant that still holds the output pipes after yt-dlp has exited (an FFmpeg it started)
// is given this long before the pipes are abandoned.
inline constexpr std::chrono::seconds kPipesAfterExit{2};
}  // namespace download_waits
inline constexpr std::string_view kQueueUpdatedEvent = "queue-updated";

// What a download uses of the application.
struct DownloadServices {
  std::shared_ptr<DownloadsStore> downloads;
  std::shared_ptr<FileMapping> file_mapping;
  std::shared_ptr<YtDlpManager> ytdlp;
  std::shared_ptr<FFmpegManager> ffmpeg;
  std::shared_ptr<ActiveDownloads> active;
  std::shared_ptr<QueueStore> queue;          // the queued reader's progress
  std::shared_ptr<DownloadJournal> journal;   // none when the data folder has no place for it
  std::shared_ptr<LeftoverOwners> leftovers;  // likewise
  // Sends one event (compact JSON payload); failures are the sink's business.
  std::function<void(std::string_view event, std::string payload)> emit;

  // The registered state; an error naming the first one that is missing.
  static Result<DownloadServices> from_app(const AppHandle& app);
};

// Which reader forwards the output lines.
enum class OutputReader {
  Queued,  // "download-progress", the queue item's progress, "queue-updated"
  Plain,   // "download-progress" only
};

// Which texts a failure gets.
enum class FailureTexts {
  Standard,  // queued and immediate downloads
  Direct,    // download_video_direct: shorter exit-code texts, its own folder and rename texts
};

struct DownloadRequest {
  std::string video_id;  // key of the map entry, the mapping row and the record
  std::string video_url;
  std::string title;                     // the base name comes from it
  std::optional<std::string> format_id;  // none, "" or "best": the default selector
  std::string record_channel_id;         // written into the download record
  std::string folder_name;               // below the download directory; "" for none
  OutputReader reader = OutputReader::Queued;
  FailureTexts texts = FailureTexts::Standard;
  std::chrono::milliseconds pause{500};  // after the process has ended
  bool ensure_ytdlp = true;              // false when the caller has just done it
  // The control that the caller registered under video_id already (the queue worker, before
  // the item shows Downloading); none: the run registers its own before its first step.
  std::shared_ptr<DownloadControl> control;
  // Keep a journal entry from the start of yt-dlp on (queued downloads, which a restart takes up
  // again). The run leaves it in place: the caller drops it once the outcome is written.
  bool journal = false;
  // Warn on standard error when the file's extension is not mp4, m4v or webm (download_video).
  bool warn_incompatible_extension = false;
};

// The journal of queued runs in the data folder; none when the data folder has no place for it.
std::shared_ptr<DownloadJournal> download_journal(const AppHandle& app);
// Whose leftovers lie where, in the data folder; likewise.
std::shared_ptr<LeftoverOwners> leftover_owners(const AppHandle& app);
// At start, before any download: the runs that a host which died left behind are stopped, and
// what they wrote is recorded as their videos' (LeftoverOwners::settle).
void settle_interrupted_runs(const AppHandle& app);

// The stored download directory, checked: "Download directory not set. Please configure it in
// settings." (absent or ""), "Download directory does not exist: {}", "Download path is not a
// directory: {}", or the store's own text.
Result<std::filesystem::path> checked_download_directory(const SettingsStore& settings);

// One download from its folder to its records; blocks until yt-dlp has ended and everything is
// written. The error is the text the user sees.
Result<void> run_download(const DownloadServices& services,
                          const std::filesystem::path& download_directory,
                          const DownloadRequest& request);

// After a restart: the finished file of a queued download that the host was killed in,
// recognised from its journal entry, given its normalised name and recorded like any download.
// None when no finished file is there: what lies under its name is then recorded as its video's
// leftovers. The error is the text a failed run would have.
Result<std::optional<std::filesystem::path>> record_interrupted_download(
    const DownloadServices& services, const std::string& video_id, const std::string& channel_id,
    const JournalEntry& entry);

// Whether a standard-error line is kept for the failure text.
bool captures_line(std::string_view line);
// The failure text of a run that left no file, from its exit code and captured lines.
std::string failure_message(int exit_code, const std::vector<std::string>& captured,
                            FailureTexts texts = FailureTexts::Standard);

// A running yt-dlp whose two streams are read as they come.
class YtDlpProcess {
 public:
  // Starts the program in `working_folder` under `control` (a new one when none is given); the
  // error is the system's text. A control cancelled already kills the process at once.
  static Result<std::unique_ptr<YtDlpProcess>> start(
      const std::filesystem::path& program, const std::vector<std::string>& args,
      const std::filesystem::path& working_folder,
      std::shared_ptr<DownloadControl> control = nullptr);

  std::uint32_t pid() const { return static_cast<std::uint32_t>(child_->pid()); }
  const std::shared_ptr<DownloadControl>& control() const { return control_; }

  // Reads both streams to their end, handing each line (valid UTF-8, line end removed) to
  // `on_line`, after a stop too (the caller asks the control whether to forward it), so that
  // yt-dlp never meets a closed pipe. Then waits for the exit. A descendant that keeps the
  // pipes open after yt-dlp has exited is given two seconds.
  Result<platform::ExitStatus> run(
      const std::function<void(platform::Stream, const std::string&)>& on_line);

 private:
  YtDlpProcess(std::unique_ptr<platform::Child> child, std::shared_ptr<DownloadControl> control);
  std::unique_ptr<platform::Child> child_;
  std::shared_ptr<DownloadControl> control_;
};

}  // namespace vl
