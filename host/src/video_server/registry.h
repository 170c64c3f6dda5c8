// The registry of servable files: path hash to canonical path, for the life of the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vl {

// The port that the application asks the server to listen on, and that handed-out URLs name
// unless the server was started on another one.
inline constexpr uint16_t kVideoServerPort = 1422;

// The registry key of a canonical path: the text hash of its UTF-8 form, in lower-case hex.
std::string video_path_hash(const std::filesystem::path& canonical);

// Registers `canonical` (an absolute, link-free path) in the registry under its path hash and
// returns the URL under which the server on `port` streams it. Waits for the registry's write
// hold.
std::string register_video(const std::filesystem::path& canonical,
                           uint16_t port = kVideoServerPort);

// The registered path of a hash, or none. Holds the registry for reading only while it looks.
std::optional<std::filesystem::path> registered_video(std::string_view path_hash);

}  // namespace vl
