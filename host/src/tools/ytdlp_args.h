// Every yt-dlp command line of the application, built from one options value in one place, so
// that the order of the arguments and the "--" before every address are decided once.
#pragma once

#include <string>
#include <vector>

namespace vl {

struct YtDlpOptions {
  enum class Kind {
    Version,       // "--version"
    VideoInfo,     // one video's information record (-J --no-playlist)
    FlatPlaylist,  // a channel's or playlist's entries, at most 200
    PageListing,   // a page or search of the video service, flat
    Download,      // the download itself
  };
  Kind kind = Kind::VideoInfo;
  // The address (or search target); always given after "--". Unused for Version.
  std::string target;
  // Download only.
  std::string format_selector;
  std::string output_template;  // already escaped for yt-dlp (see escape_template_literal)
  std::string ffmpeg_folder;
};

// The argument list (without the program), in the order yt-dlp is given it.
std::vector<std::string> ytdlp_args(const YtDlpOptions& options);

// `text` with every "%" doubled, so that yt-dlp takes it literally inside an output template.
std::string escape_template_literal(const std::string& text);

}  // namespace vl
