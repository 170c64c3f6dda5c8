/*
 * Turns a pasted address into a video's title and id by way of yt-dlp. The address from
 * watch_url_from_input is what query_video_info hands to yt-dlp, and the JSON record it returns is
 * what video_title_and_id reads. When the run fails, its exit code and both output streams go
 * through video_info_failure, which picks the message. No state is kept between calls.
 */
#include "src/commands/video_info.h"

#include "base/utf8.h"
#include "platform/process.h"
#include "src/loaders/rss_handler.h"
#include "src/loaders/video_metadata.h"
#include "src/tools/ytdlp_args.h"

namespace vl::commands::media {

namespace {

constexpr size_t kVideoIdBytes = 11;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The first `n` bytes of `text`, shortened so that no character is split.
std::string_view head_bytes(std::string_view text, size_t n) {
  // This return also keeps text[n] below in range. The loop then steps back over UTF-8
  // continuation bytes: with n = 11 and a two-byte character at bytes 10 and 11, n drops to 10 and
  // the character is left out whole.
  if (text.size() <= n) return text;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// The id: `tail` up to the first `first_cut`, else up to the first `second_cut`, else its
// first 11 bytes.
std::string_view cut_id(std::string_view tail, char first_cut, char second_cut) {
  if (size_t at = tail.find(first_cut); at != std::string_view::npos) return tail.substr(0, at);
  if (size_t at = tail.find(second_cut); at != std::string_view::npos) return tail.substr(0, at);
  // Reached only when neither separator occurs: "abcdefghijkXYZ" gives "abcdefghijk", and a
  // shorter tail is kept whole.
  return head_bytes(tail, kVideoIdBytes);
}

}  // namespace

std::string watch_url_from_input(std::string_view input, const ServiceHosts& hosts) {
  constexpr std::string_view kWatch = "watch?v=";
  // The "watch?v=" form is tried first and wins when both forms occur. For "watch?v=abc&t=5" the
  // tail is "abc&t=5" and the id "abc".
  if (size_t at = input.find(kWatch); at != std::string_view::npos) {
    return hosts.watch_url(cut_id(input.substr(at + kWatch.size()), '&', '?'));
  }
  if (contains(input, hosts.video_short_link_domain + "/")) {
    // The test above guarantees a slash, so rfind always finds one.
    std::string_view tail = input.substr(input.rfind('/') + 1);
    return hosts.watch_url(cut_id(tail, '?', '&'));
  }
  return std::string(input);
}

std::string video_info_failure(int exit_code, std::string_view err, std::string_view out) {
  // The first match wins, so the order of these tests decides the message when a text fits several
  // of them.
  if (contains(err, "ERROR")) {
    if (contains(err, "Private video")) return "This video is private and cannot be downloaded.";
    if (contains(err, "Video unavailable"))
      return "This video is unavailable. It may have been removed or is restricted.";
    if (contains(err, "Sign in to confirm your age"))
      return "This video requires age verification and cannot be downloaded.";
    // "HTTP Error 403" contains "403", so the shorter test covers both.
    if (contains(err, "403")) return "Access denied. The video may be restricted in your region.";
    if (contains(err, "404"))
      return "Video not found. The URL may be invalid or the video may have been removed.";
    return "Failed to get video info: " + std::string(err);
  }
  // Error output without "ERROR" in it is not quoted: standard output is used instead, and the
  // exit code when that is empty too.
  if (!out.empty()) return "Failed to get video info: " + std::string(out);
  return "Failed to get video info. Exit code: " + std::to_string(exit_code);
}

Result<nlohmann::json> query_video_info(const YtDlpManager& ytdlp, const std::string& watch_url) {
  auto run = platform::run_capture(
      ytdlp.ytdlp_path(), ytdlp_args({.kind = YtDlpOptions::Kind::VideoInfo, .target = watch_url}));
  // Here yt-dlp could not be run at all; a run that started and then failed is handled below.
  if (!run) {
    return Error("Failed to execute yt-dlp: " + run.error().message() +
                 ". Please ensure yt-dlp is properly installed.");
  }
  if (!run->status.success()) {
    // A run ended by a signal has no exit code of its own; it reads as -1.
    int code = run->status.exited ? run->status.code : -1;
    return Error(
        video_info_failure(code, utf8::to_valid_lossy(run->err), utf8::to_valid_lossy(run->out)));
  }
  // Only standard output is parsed, so warnings on the error stream do not disturb a successful
  // run.
  auto parsed = parse_listing_json(run->out);
  if (!parsed) return Error("Failed to parse video info: " + parsed.error().message());
  return parsed;
}

// The title is checked first, so a record lacking both members reports the title.
Result<TitleAndId> video_title_and_id(const nlohmann::json& record) {
  auto title = json_string_member(record, "title");
  if (!title) return Error("Failed to get video title");
  auto id = json_string_member(record, "id");
  if (!id) return Error("Failed to get video ID");
  return TitleAndId{std::move(*title), std::move(*id)};
}

}  // namespace vl::commands::media
