#include "src/tools/ytdlp_args.h"

namespace vl {

std::vector<std::string> ytdlp_args(const YtDlpOptions& o) {
  using Kind = YtDlpOptions::Kind;
  std::vector<std::string> args;
  switch (o.kind) {
    case Kind::Version:
      return {"--version"};
    case Kind::VideoInfo:
      args = {"-J", "--no-playlist", "--no-warnings", "--socket-timeout", "30"};
      break;
    case Kind::FlatPlaylist:
      args = {"--flat-playlist", "-J", "--playlist-end", "200"};
      break;
    case Kind::PageListing:
      args = {"-J", "--flat-playlist", "--no-warnings", "--socket-timeout", "30"};
      break;
    case Kind::Download:
      // --no-mtime: the output search after the run relies on the file's time being the time
      // it was written, not the server's Last-Modified.
      args = {"-f",
              o.format_selector,
              "-o",
              o.output_template,
              "--newline",
              "--no-playlist",
              "--no-warnings",
              "--socket-timeout",
              "30",
              "--retries",
              "3",
              "--concurrent-fragments",
              "1",
              "--ffmpeg-location",
              o.ffmpeg_folder,
              "--remux-video",
              "mp4",
              "--no-mtime"};
      break;
  }
  // The address comes after the end of the options, so that one starting with "-" is never
  // read as an option.
  args.emplace_back("--");
  args.push_back(o.target);
  return args;
}

std::string escape_template_literal(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

}  // namespace vl
