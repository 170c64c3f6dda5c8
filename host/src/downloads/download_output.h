// What yt-dlp says of the files it writes, and the searches for a run's download among what lies
// in its folder. Whose a file is decides nothing here: the caller's `takes` answers that
// (file_owner.h); these only find the files that yt-dlp named, or that are recent enough.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

// Whether a file of the folder may be the run's download.
using TakesFile = std::function<bool(const std::filesystem::path&)>;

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
  // downloaded already, a media file it left as it was, and a merge, a conversion or a move that
  // it went on past (a later line: a merge FFmpeg refused is followed by none, only by an error
  // on standard error). A step still under way when yt-dlp gave up may have left its output part
  // way, or not written it at all.
  const std::vector<std::string>& finished() const { return finished_; }

 private:
  std::vector<std::string> named_, finished_;
  std::optional<std::string> downloading_;  // the destination of the download under way
  std::optional<std::string> step_;         // the output of the step under way
};

// Among the files that yt-dlp named, latest first: the first that lies in `folder`, is a
// non-empty regular file (links followed) and that `takes` accepts.
std::optional<std::filesystem::path> named_output(const std::filesystem::path& folder,
                                                  const std::vector<std::string>& named,
                                                  const TakesFile& takes);

// The download of a run that yt-dlp ended with an error: the latest of the files it reported
// finished that named_output takes. A failed remux leaves the merged file; anything written
// meanwhile under the run's names by someone else was never reported finished.
std::optional<std::filesystem::path> failed_run_output(const std::filesystem::path& folder,
                                                       const OutputReport& report,
                                                       const TakesFile& takes);

// The search of a run whose lines name nothing that is there: the newest non-empty regular file
// of the folder (links followed), modified at most 300 s before `now` and not after it, that
// `takes` accepts.
std::optional<std::filesystem::path> search_output(const std::filesystem::path& folder,
                                                   std::chrono::system_clock::time_point now,
                                                   const TakesFile& takes);

}  // namespace vl
