// get_video_formats: yt-dlp's description of one video, handed to the page as it printed it.

#include <string>

#include "base/json/json.h"
#include "src/commands/bodies.h"
#include "src/commands/library_support.h"
#include "src/tools/ytdlp.h"

namespace vl::commands {

Answer get_video_formats(const Call& call, const std::string& video_url) {
  VL_TRY_ASSIGN(auto ytdlp, need<YtDlpManager>(call));
  VL_TRY(ytdlp->ensure_ytdlp());
  VL_TRY_ASSIGN(std::string document, ytdlp->fetch_video_info(video_url));
  // The page parses the document itself: it goes out as one JSON string, untouched.
  std::string out;
  json::write_string(out, document);
  return out;
}

}  // namespace vl::commands
