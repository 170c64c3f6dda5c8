/*
 * Gives the record types and their lists plain functions for JSON, so that callers need not name
 * the templates. Each one forwards to json::read or json::write for its type, and the field layout
 * is not decided here.
 */
#include "src/models.h"

namespace vl {

// An absent kind takes the same path as a present one; json::write gets the whole optional and
// decides its form.
void VideoKind::serialize(const std::optional<VideoKind>& kind, std::string& out) {
  json::write(out, kind);
}

Result<std::optional<VideoKind>> VideoKind::deserialize(json::Reader& r) {
  return json::read<std::optional<VideoKind>>(r);
}

void Video::serialize(std::string& out, json::Form form) const { json::write(out, *this, form); }
Result<Video> Video::deserialize(json::Reader& r) { return json::read<Video>(r); }

void Channel::serialize(std::string& out, json::Form form) const { json::write(out, *this, form); }
Result<Channel> Channel::deserialize(json::Reader& r) { return json::read<Channel>(r); }

void Playlist::serialize(std::string& out, json::Form form) const { json::write(out, *this, form); }
Result<Playlist> Playlist::deserialize(json::Reader& r) { return json::read<Playlist>(r); }

// A reader error is returned unchanged; nothing is filtered or repaired at this level.
Result<std::vector<Video>> read_video_list(json::Reader& r) {
  return json::read<std::vector<Video>>(r);
}
Result<std::vector<Channel>> read_channel_list(json::Reader& r) {
  return json::read<std::vector<Channel>>(r);
}
Result<std::vector<Playlist>> read_playlist_list(json::Reader& r) {
  return json::read<std::vector<Playlist>>(r);
}

void write_video_list(const std::vector<Video>& list, std::string& out, json::Form form) {
  json::write(out, list, form);
}
void write_channel_list(const std::vector<Channel>& list, std::string& out, json::Form form) {
  json::write(out, list, form);
}
void write_playlist_list(const std::vector<Playlist>& list, std::string& out, json::Form form) {
  json::write(out, list, form);
}

}  // namespace vl
