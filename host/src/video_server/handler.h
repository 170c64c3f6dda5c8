// The handler of "/video/:path_hash": from a path hash and a Range header to a reply whose body
// is a part of a registered file.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/scoped_fd.h"

namespace vl {

using Headers = std::vector<std::pair<std::string, std::string>>;

// What a handler answers: a status, its own headers in order, and a text body or a file body.
struct Reply {
  unsigned status = 200;
  Headers headers;
  std::string text;  // a non-empty one gets the server's text content type
  ScopedFD file;     // a regular file; the body is file_length bytes from file_offset
  uint64_t file_offset = 0;
  uint64_t file_length = 0;
  bool has_file = false;

  static Reply plain(unsigned status, std::string text) {
    Reply r;
    r.status = status;
    r.text = std::move(text);
    return r;
  }
};

// Answers one request for `path_hash` (already percent-decoded), writing the handler's log lines.
// Touches the registry only to look the hash up; the file is opened without blocking (a pipe
// cannot stall it) and only a regular file is served.
Reply serve_video(const std::string& path_hash, const std::optional<std::string>& range_header);

// The content type chosen by a file name's extension.
std::string_view video_content_type(const std::filesystem::path& path);

}  // namespace vl
