// Browsing the video service without following anything: listing a page or a search, and
// finding the channel of one video.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/json.h"
#include "base/utf8.h"
#include "platform/process.h"
#include "src/commands/bodies.h"
#include "src/commands/library_support.h"
#include "src/loaders/rss_handler.h"
#include "src/loaders/ytdlp_json.h"
#include "src/stores/store.h"
#include "src/tools/ytdlp.h"
#include "src/tools/ytdlp_args.h"

namespace vl::commands {

namespace {

Result<platform::CapturedRun> run_ytdlp(const YtDlpManager& ytdlp,
                                        const std::vector<std::string>& args) {
  platform::SpawnOptions options;
  options.time_limit = ytdlp.query_time_limit();
  auto run = platform::run_capture(ytdlp.ytdlp_path(), args, options);
  if (!run) return Error("Failed to execute yt-dlp: " + run.error().message());
  return run;
}

Result<nlohmann::json> parse_output(const std::string& out) {
  auto parsed = parse_listing_json(utf8::to_valid_lossy(out));
  if (!parsed) return Error("Failed to parse JSON: " + parsed.error().message());
  return parsed;
}

}  // namespace

Answer extract_videos_from_page(const Call& call, const std::string& url) {
  VL_TRY_ASSIGN(auto ytdlp, need<YtDlpManager>(call));
  VL_TRY(ytdlp->ensure_ytdlp());
  std::vector<std::string> args =
      ytdlp_args({YtDlpOptions::Kind::PageListing, library::page_target(url, ytdlp->hosts())});

  VL_TRY_ASSIGN(platform::CapturedRun run, run_ytdlp(*ytdlp, args));
  // A run stopped by the time limit is not tried again.
  if (run.timed_out)
    return Error("Failed to extract videos: " +
                 ytdlp_time_limit_message(ytdlp->query_time_limit()));
  if (!run.status.success()) {
    // Listings fail now and then for passing reasons: one immediate second try, and the first
    // run's output is what the user sees if that fails too.
    std::string first_err = utf8::to_valid_lossy(run.err);
    std::string first_out = utf8::to_valid_lossy(run.out);
    VL_TRY_ASSIGN(run, run_ytdlp(*ytdlp, args));
    if (!run.status.success() || run.timed_out) {
      return Error("Failed to extract videos: " + first_err + ". " + first_out);
    }
  }
  VL_TRY_ASSIGN(nlohmann::json document, parse_output(run.out));
  return library::videos_json(videos_from_ytdlp_json(document, ytdlp->hosts()));
}

Answer get_channel_url_from_video(const Call& call, const std::string& video_url) {
  VL_TRY_ASSIGN(auto ytdlp, need<YtDlpManager>(call));
  VL_TRY(ytdlp->ensure_ytdlp());
  VL_TRY_ASSIGN(platform::CapturedRun run,
                run_ytdlp(*ytdlp, ytdlp_args({YtDlpOptions::Kind::VideoInfo, video_url})));
  if (run.timed_out)
    return Error("Failed to get video info: " +
                 ytdlp_time_limit_message(ytdlp->query_time_limit()));
  if (!run.status.success()) {
    return Error("Failed to get video info: " + utf8::to_valid_lossy(run.err));
  }
  VL_TRY_ASSIGN(nlohmann::json info, parse_output(run.out));
  VL_TRY_ASSIGN(std::string channel_url, library::channel_url_from_info(info, ytdlp->hosts()));
  // A followed channel is answered under the address it is followed by, so that the page knows
  // it whichever address the record gives. A list that cannot be read follows nothing: the
  // record's address still answers.
  VL_TRY_ASSIGN(auto store, need<ChannelStore>(call));
  if (auto channels = store->load_shared(); channels.ok())
    if (const Channel* c = library::followed_channel_of(**channels, info, ytdlp->hosts()))
      channel_url = c->url;
  std::string out;
  json::write_string(out, channel_url);
  return out;
}

}  // namespace vl::commands
