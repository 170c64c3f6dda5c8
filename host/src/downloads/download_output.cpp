/*
 * Reads yt-dlp's output one line at a time and then picks the run's file from what those lines
 * named, or by age when they help with nothing. OutputReport::read passes each line to
 * output_named_in_line and moves names from "under way" to finished as later lines prove them
 * done, so lines must arrive in printed order. named_output walks a list of names backwards and
 * checks each on disk; failed_run_output gives it the finished names only. search_output uses no
 * report and goes by modification time. In both searches the caller's `takes` is asked last, after
 * the cheaper checks on the file.
 */
#include "src/downloads/download_output.h"

#include <sys/stat.h>

#include <cstdint>

#include "base/utf8.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

std::int64_t to_ns(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A non-empty regular file, links followed.
bool has_content(const fs::path& p, struct stat* st) {
  return ::stat(p.c_str(), st) == 0 && S_ISREG(st->st_mode) && st->st_size > 0;
}

}  // namespace

std::optional<std::string> output_named_in_line(std::string_view line) {
  // "[tag] text"
  if (!line.starts_with('[')) return std::nullopt;
  // The first "] " ends the tag, so brackets later in a title do no harm: "[download] Destination:
  // a [x] b.mp4" gives the tag "download" and the whole rest as text.
  std::size_t close = line.find("] ");
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view tag = line.substr(1, close - 1);
  std::string_view text = line.substr(close + 2);
  auto some = [](std::string_view s) {
    return s.empty() ? std::nullopt : std::optional<std::string>(std::string(s));
  };
  // Between `open` and the last `end` after it.
  auto quoted = [&](std::string_view open, std::string_view end) -> std::optional<std::string> {
    // Searching from the end for both marks keeps quotes inside a name. With the text cut off
    // right after the opening quote, the last quote found is that opening one, so stop < start and
    // there is no name.
    std::size_t start = text.rfind(open);
    if (start == std::string_view::npos) return std::nullopt;
    start += open.size();
    std::size_t stop = text.rfind(end);
    if (stop == std::string_view::npos || stop < start) return std::nullopt;
    return some(text.substr(start, stop - start));
  };
  constexpr std::string_view kDestination = "Destination: ";
  if (text.starts_with(kDestination)) return some(text.substr(kDestination.size()));
  // The 2 skips "; ", so the name starts right after "Destination: ".
  if (std::size_t at = text.find("; Destination: "); at != std::string_view::npos)
    return some(text.substr(at + 2 + kDestination.size()));
  constexpr std::string_view kAlready = " has already been downloaded";
  // The excluded sentence has the same ending but names no file; without the test "The file" would
  // be reported as one.
  if (tag == "download" && text.ends_with(kAlready) &&
      text != "The file has already been downloaded")
    return some(text.substr(0, text.size() - kAlready.size()));
  if (text.starts_with("Merging formats into \"")) return quoted("into \"", "\"");
  if (text.starts_with("Moving file \"")) return quoted("\" to \"", "\"");
  if (text.starts_with("Not ") && text.find(" media file \"") != std::string_view::npos)
    return quoted(" media file \"", "\"; ");
  return std::nullopt;
}

void OutputReport::read(std::string_view line) {
  // Any line after a step's means yt-dlp went on past it.
  if (step_) {
    // This comes before the line's own name is looked at, so a line that starts the next step also
    // finishes the one before it, and a line that names nothing finishes it too.
    finished_.push_back(std::move(*step_));
    step_.reset();
  }
  constexpr std::string_view kDownload = "[download] ";
  // The blank after "100%" matters: "100% of 5MiB" ends the download, while a progress line with
  // "100.0% of" does not match.
  if (downloading_ && line.starts_with(kDownload) &&
      utf8::trim(line.substr(kDownload.size())).starts_with("100% ")) {
    finished_.push_back(std::move(*downloading_));
    downloading_.reset();
  }
  auto name = output_named_in_line(line);
  if (!name) return;
  named_.push_back(*name);
  if (line.starts_with(kDownload) && line.find("] Destination: ") != std::string_view::npos) {
    // A new destination replaces one that never reached 100%; the earlier name then stays in
    // named_ but never enters finished_ from here.
    downloading_ = std::move(*name);
  } else if (line.find("] Destination: ") != std::string_view::npos ||
             line.find("; Destination: ") != std::string_view::npos ||
             line.find("] Moving file \"") != std::string_view::npos ||
             line.find("] Merging formats into \"") != std::string_view::npos) {
    step_ = std::move(*name);  // a merge, conversion or move: done once a later line comes
  } else {
    // Downloaded already, or left as it was.
    finished_.push_back(std::move(*name));
  }
}

std::optional<fs::path> named_output(const fs::path& folder, const std::vector<std::string>& named,
                                     const TakesFile& takes) {
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0) return std::nullopt;
  for (auto it = named.rbegin(); it != named.rend(); ++it) {
    fs::path p(*it);
    if (p.is_relative()) p = folder / p;
    struct stat parent {
    }, st{};
    // Device and inode are compared instead of path text, so a folder reached through a link or
    // spelled differently still matches, while "sub/a.mp4" is passed over.
    if (::stat(p.parent_path().c_str(), &parent) != 0 || parent.st_dev != dir.st_dev ||
        parent.st_ino != dir.st_ino)
      continue;
    if (!has_content(p, &st)) continue;
    p = folder / p.filename();  // the folder as the caller spells it
    if (takes(p)) return p;
  }
  return std::nullopt;
}

std::optional<fs::path> failed_run_output(const fs::path& folder, const OutputReport& report,
                                          const TakesFile& takes) {
  return named_output(folder, report.finished(), takes);
}

std::optional<fs::path> search_output(const fs::path& folder,
                                      std::chrono::system_clock::time_point now,
                                      const TakesFile& takes) {
  const std::int64_t now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  constexpr std::int64_t kWindow = 300LL * 1'000'000'000;
  std::optional<fs::path> best;
  std::int64_t best_ns = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  // An error part way through the listing ends the loop, and the best file found until then is
  // still returned.
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    struct stat st {};
    if (!has_content(p, &st)) continue;
    std::int64_t mtime = to_ns(st.st_mtim);
    // A file exactly 300 s old still counts; one dated even a nanosecond after `now` does not.
    if (mtime > now_ns || now_ns - mtime > kWindow) continue;
    if (!takes(p)) continue;
    // Of two files with equal times, the one listed later wins.
    if (!best || mtime >= best_ns) {
      best = p;
      best_ns = mtime;
    }
  }
  return best;
}

}  // namespace vl
