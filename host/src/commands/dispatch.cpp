#include "src/commands/dispatch.h"

#include <fmt/format.h>
#include <exception>
#include <memory>

#include "base/json/json.h"
#include "src/commands/bodies.h"
#include "src/commands/command_table.h"

namespace vl {

namespace commands {

namespace {

using nlohmann::json;

Error invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
}

Error missing_key(std::string_view key, std::string_view command) {
  return invalid_args(key, command,
                      fmt::format("command {} missing required key {}", command, key));
}

// The value under `key`, or null when the arguments hold none.
const json* find_arg(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// A present value converted by the JSON reader, whose mismatch texts become the reason.
template <class T>
Result<T> convert(const json& value, std::string_view key, std::string_view command) {
  auto r = vl::json::from_value<T>(value);
  if (!r) return invalid_args(key, command, r.error().message());
  return std::move(r).value();
}

}  // namespace

Result<std::string> read_string_arg(const json& args, std::string_view key,
                                    std::string_view command) {
  const json* v = find_arg(args, key);
  if (!v) return missing_key(key, command);
  return convert<std::string>(*v, key, command);
}

Result<bool> read_bool_arg(const json& args, std::string_view key, std::string_view command) {
  const json* v = find_arg(args, key);
  if (!v) return missing_key(key, command);
  return convert<bool>(*v, key, command);
}

Result<std::optional<std::string>> read_optional_string_arg(const json& args, std::string_view key,
                                                            std::string_view command) {
  const json* v = find_arg(args, key);
  if (!v) return std::optional<std::string>();
  return convert<std::optional<std::string>>(*v, key, command);
}

CommandTable::CommandTable(std::vector<CommandSpec> specs) : specs_(std::move(specs)) {
  for (std::size_t i = 0; i < specs_.size(); ++i) index_.emplace(specs_[i].name, i);
}

const CommandSpec* CommandTable::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &specs_[it->second];
}

InvokeAnswer run_command(const CommandSpec& command, const AppHandle& app, const json& args) {
  try {
    Answer answer = command.run(app, args);
    if (!answer) return InvokeAnswer::error(answer.error().message());
    return InvokeAnswer::json(std::move(answer).value());
  } catch (const std::exception& e) {
    return InvokeAnswer::error(e.what());
  } catch (...) {
    return InvokeAnswer::error(fmt::format("Command {} failed", command.name));
  }
}

namespace {

// Holds a call's responder until its one answer. A task that the runtime drops without running
// it (refused, or still queued at shutdown) answers as it is destroyed, so that no call is left
// without an answer.
class PendingAnswer {
 public:
  explicit PendingAnswer(Responder respond) : respond_(std::move(respond)) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  ~PendingAnswer() {
    try {
      send(InvokeAnswer::error("The application is shutting down"));
    } catch (...) {
      // The page is gone with the application; nobody is left to tell.
    }
  }

  void send(InvokeAnswer answer) {
    Responder respond = std::move(respond_);
    respond_ = nullptr;
    if (respond) respond(std::move(answer));
  }

 private:
  Responder respond_;
};

}  // namespace

bool dispatch_with(const CommandTable& table, const AppHandle& app, CommandCall call) {
  const CommandSpec* found = table.find(call.name);
  if (!found) return false;
  auto pending = std::make_shared<PendingAnswer>(std::move(call.respond));
  // The task owns a copy of the entry, so a table may go away while its calls still run.
  auto task = [command = *found, app, args = std::move(call.args), pending] {
    pending->send(run_command(command, app, args));
  };
  // A refused task is destroyed unrun, and its answer goes out then.
  (void)app.runtime().spawn_blocking(std::move(task));
  return true;
}

const CommandTable& command_table() {
  static const CommandTable table({
      command<&add_channel>("add_channel", "url"),
      command<&get_channels>("get_channels"),
      command<&remove_channel>("remove_channel", "id"),
      command<&add_playlist>("add_playlist", "url"),
      command<&get_playlists>("get_playlists"),
      command<&remove_playlist>("remove_playlist", "id"),
      command<&get_videos>("get_videos", "url"),
      command<&refresh_channel_videos>("refresh_channel_videos", "url"),
      command<&get_playlist_videos>("get_playlist_videos", "url"),
      command<&refresh_playlist_videos>("refresh_playlist_videos", "url"),
      command<&extract_videos_from_page>("extract_videos_from_page", "url"),
      command<&get_channel_url_from_video>("get_channel_url_from_video", "videoUrl"),
      command<&get_settings>("get_settings"),
      command<&set_download_directory>("set_download_directory", "directory"),
      command<&set_enable_quality_selection>("set_enable_quality_selection", "enabled"),
      command<&update_ytdlp>("update_ytdlp"),
      command<&get_ytdlp_version>("get_ytdlp_version"),
      command<&get_adhoc_downloads>("get_adhoc_downloads"),
      command<&add_to_queue>("add_to_queue", "videoId", "videoUrl", "videoTitle", "channelId",
                             "channelName", "formatId"),
      command<&add_direct_to_queue>("add_direct_to_queue", "videoUrl"),
      command<&get_queue>("get_queue"),
      command<&remove_from_queue>("remove_from_queue", "videoId"),
      command<&download_video>("download_video", "videoUrl", "formatId", "videoId", "channelId",
                               "channelName", "videoTitle"),
      command<&download_video_direct>("download_video_direct", "videoUrl"),
      command<&cancel_download>("cancel_download", "videoId"),
      command<&get_video_formats>("get_video_formats", "videoUrl"),
      command<&is_video_downloaded>("is_video_downloaded", "videoId"),
      command<&get_download_path>("get_download_path", "videoId"),
      command<&verify_video_file>("verify_video_file", "videoId"),
      command<&delete_downloaded_video>("delete_downloaded_video", "videoId"),
      command<&delete_orphan_files>("delete_orphan_files"),
      command<&convert_video_to_mp3>("convert_video_to_mp3", "videoId", "videoPath"),
      command<&has_mp3_file>("has_mp3_file", "videoId"),
      command<&get_mp3_path>("get_mp3_path", "videoId"),
      command<&get_video_url>("get_video_url", "videoId"),
  });
  return table;
}

}  // namespace commands

bool dispatch_command(const AppHandle& app, CommandCall call) {
  return commands::dispatch_with(commands::command_table(), app, std::move(call));
}

}  // namespace vl
