// Showing and renewing the application's yt-dlp.

#include <string>

#include "base/json/json.h"
#include "src/commands/bodies.h"
#include "src/commands/library_support.h"
#include "src/tools/ytdlp.h"

namespace vl::commands {

Answer update_ytdlp(const Call& call) {
  VL_TRY_ASSIGN(auto ytdlp, need<YtDlpManager>(call));
  VL_TRY(ytdlp->force_update());
  return std::string("null");
}

Answer get_ytdlp_version(const Call& call) {
  VL_TRY_ASSIGN(auto ytdlp, need<YtDlpManager>(call));
  VL_TRY(ytdlp->ensure_ytdlp());
  // An installed yt-dlp that cannot tell its version is not a failure of this command.
  auto version = ytdlp->get_version();
  if (!version) return std::string("null");
  std::string out;
  json::write_string(out, *version);
  return out;
}

}  // namespace vl::commands
