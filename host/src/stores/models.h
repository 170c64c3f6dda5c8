// The records of the user's library and their JSON forms.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"

namespace vl {

// An uploaded video or a past livestream. Written as "upload" / "livestream".
class VideoKind {
 public:
  // The values double as indexes into the JSON names: Upload is 0 and Livestream is 1, so their
  // order must match Variants<VideoKind>::names.
  enum Value : uint8_t { Upload, Livestream };

  constexpr VideoKind() = default;
  constexpr VideoKind(Value v) : value_(v) {}          // NOLINT: implicit by design
  constexpr operator Value() const { return value_; }  // NOLINT: lets `switch` and == work
  constexpr Value value() const { return value_; }
  // Repeats the texts of Variants<VideoKind>::names, so a change to one must be made in both.
  constexpr std::string_view name() const { return value_ == Upload ? "upload" : "livestream"; }

 private:
  Value value_ = Upload;
};

struct Video {
  std::string id;
  std::string title;
  std::string link;
  std::optional<std::string> description;
  std::optional<std::string> pub_date;
  std::optional<uint64_t> duration;
  bool metadata_checked = false;
  std::optional<std::string> thumbnail;
  std::optional<VideoKind> video_kind;

  // Compares every member, so two records with the same id differ as soon as, say,
  // metadata_checked does.
  bool operator==(const Video&) const = default;

  static constexpr auto json_fields() {
    // Each key is a literal tied to a member pointer, so renaming a member leaves the stored key
    // alone. A new member has to be listed here as well, or it is compared but not part of the
    // JSON form.
    return json::record<Video>(
        "Video", json::field("id", &Video::id), json::field("title", &Video::title),
        json::field("link", &Video::link), json::field("description", &Video::description),
        json::field("pub_date", &Video::pub_date), json::field("duration", &Video::duration),
        json::field("metadata_checked", &Video::metadata_checked, json::kDefault),
        json::field("thumbnail", &Video::thumbnail),
        json::field("video_kind", &Video::video_kind, json::kDefault));
  }
};

struct Channel {
  std::string id;
  std::string title;
  std::string url;
  std::optional<std::string> description;
  std::optional<std::string> image;

  bool operator==(const Channel&) const = default;

  static constexpr auto json_fields() {
    return json::record<Channel>(
        "Channel", json::field("id", &Channel::id), json::field("title", &Channel::title),
        json::field("url", &Channel::url), json::field("description", &Channel::description),
        json::field("image", &Channel::image));
  }
};

// RecordListStore<Playlist> tells records apart by id alone: adding a second playlist with a
// stored id writes nothing, even if its title differs.
struct Playlist {
  std::string id;
  std::string title;
  std::string url;
  std::optional<std::string> description;
  std::optional<std::string> thumbnail;
  // Unset is distinct from 0, so an unknown count is not mistaken for an empty playlist.
  std::optional<uint32_t> video_count;

  bool operator==(const Playlist&) const = default;

  static constexpr auto json_fields() {
    return json::record<Playlist>(
        "Playlist", json::field("id", &Playlist::id), json::field("title", &Playlist::title),
        json::field("url", &Playlist::url), json::field("description", &Playlist::description),
        json::field("thumbnail", &Playlist::thumbnail),
        json::field("video_count", &Playlist::video_count));
  }
};

}  // namespace vl

// Links the enum to its JSON texts by position: Livestream gives index 1, which names
// "livestream", and from_index(1) leads back to Livestream.
template <>
struct vl::json::Variants<vl::VideoKind> {
  static constexpr std::array<std::string_view, 2> names{"upload", "livestream"};
  static constexpr bool unit_object_form = true;
  static size_t index(vl::VideoKind k) { return static_cast<size_t>(k.value()); }
  static vl::VideoKind from_index(size_t i) {
    // Every index but 0 becomes Livestream, so a third kind needs its own case here and in name(),
    // besides a longer names array.
    return i == 0 ? vl::VideoKind::Upload : vl::VideoKind::Livestream;
  }
};
