/*
 * Turns a path hash and an optional Range header into a reply that the session sends. The hash is
 * looked up in the registry, the path is checked with stat, and the size found there bounds the
 * range that parse_range accepts. The file is opened last, so an unknown hash or a failed stat
 * costs no descriptor, and the reply then owns the open file. A range that cannot be used leads to
 * the whole file with 200, not to an error.
 */
#include "src/video_server/handler.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/log.h"
#include "src/video_server/log_forms.h"
#include "src/video_server/range.h"
#include "src/video_server/registry.h"

namespace vl {

namespace {

// Opens `path` for reading without waiting on it (a named pipe would block open() until a
// writer came) and keeps it only when it is a regular file. The failure's diagnostic form
// otherwise.
std::optional<std::string> open_regular(const std::filesystem::path& path, ScopedFD& out) {
  // O_CLOEXEC keeps the descriptor out of programs the process starts, and O_NOCTTY keeps a
  // terminal device from becoming its controlling terminal.
  ScopedFD fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return os_error_diagnostic(errno);
  struct stat st {};
  // Asks the descriptor, not the path, so the type belongs to the file that was opened even if the
  // path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return os_error_diagnostic(errno);
  if (!S_ISREG(st.st_mode)) return not_regular_file_diagnostic();
  out = std::move(fd);
  return std::nullopt;
}

}  // namespace

Reply serve_video(const std::string& path_hash, const std::optional<std::string>& range_header) {
  const std::string hash_text = log_text(path_hash);
  log::out_line("Video request for hash: " + hash_text);

  const std::optional<std::filesystem::path> found = registered_video(path_hash);
  if (!found) {
    log::out_line("Video not found in store for hash: " + hash_text);
    return Reply::plain(404, "Video not found");
  }
  const std::filesystem::path& path = *found;
  const std::string quoted = quote_path(path);
  log::out_line("Found video path: " + quoted);

  // A path that is not there is a missing file; any other failure to read its metadata is the
  // server's.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Saved first, since the logging below may change errno.
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      log::out_line("File does not exist: " + quoted);
      return Reply::plain(404, "File not found");
    }
    log::out_line("Failed to get file metadata: " + os_error_diagnostic(err));
    return Reply::plain(500, "Failed to get file metadata");
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  log::out_line("File size: " + std::to_string(size) + " bytes");

  const std::string content_type(video_content_type(path));
  log::out_line("Content-Type: " + content_type);

  std::optional<ByteRange> range;
  if (!range_header) {
    log::out_line("No range header, serving full file");
  } else {
    const std::string& value = *range_header;
    log::out_line("Range header: " + quote_header(value));
    // Only printable ASCII and tabs reach the parser; a single other byte leaves `range` empty, as
    // if no header had come.
    bool text = true;
    for (char ch : value) {
      auto c = static_cast<unsigned char>(ch);
      if ((c < 0x20 || c > 0x7E) && c != '\t') text = false;
    }
    if (text) {
      log::out_line("Parsing range: " + value);
      range = parse_range(value, size);
      if (range) {
        log::out_line("Serving range: " + std::to_string(range->start) + "-" +
                      std::to_string(range->end));
      } else {
        log::out_line("Failed to parse range: " + value);
      }
    }
  }

  Reply reply;
  // On success the descriptor moves into `reply`; on failure `reply` becomes the finished 500, so
  // the callers just return it.
  auto open_file = [&]() -> bool {
    if (auto failure = open_regular(path, reply.file)) {
      log::out_line("Failed to open file: " + *failure);
      reply = Reply::plain(500, "Failed to open file");
      return false;
    }
    return true;
  };

  if (range) {
    if (!open_file()) return reply;
    // The body is sent from its start offset (sendfile takes the position with each call), so
    // nothing needs to move the file's own read position.
    const uint64_t length = range->end - range->start + 1;
    // Both ends are inclusive: bytes=0-99 of a 1000-byte file gives length 100 and "bytes
    // 0-99/1000".
    const std::string content_range = "bytes " + std::to_string(range->start) + "-" +
                                      std::to_string(range->end) + "/" + std::to_string(size);
    log::out_line("Content-Range: " + content_range);
    log::out_line("Content-Length: " + std::to_string(length));
    reply.status = 206;
    reply.headers = {{"Content-Type", content_type},
                     {"Content-Length", std::to_string(length)},
                     {"Content-Range", content_range},
                     {"Accept-Ranges", "bytes"},
                     {"Cache-Control", "no-cache"}};
    reply.file_offset = range->start;
    reply.file_length = length;
    // With this set, the session adds no Content-Length of its own and takes the body from the
    // file.
    reply.has_file = true;
    return reply;
  }

  // A request for an empty file comes here whatever its header, since no range fits; the session
  // then sends the head alone.
  log::out_line("Serving full file (no range requested)");
  if (!open_file()) return reply;
  log::out_line("Sending full file response, size: " + std::to_string(size));
  reply.status = 200;
  reply.headers = {{"Content-Type", content_type},
                   {"Content-Length", std::to_string(size)},
                   {"Accept-Ranges", "bytes"},
                   {"Cache-Control", "no-cache"}};
  reply.file_offset = 0;
  reply.file_length = size;
  reply.has_file = true;
  return reply;
}

std::string_view video_content_type(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  // The last dot counts: a.b.MOV is video/quicktime, while names like clip or .webm fall back to
  // video/mp4.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "video/mp4";
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "webm") return "video/webm";
  if (ext == "m4v") return "video/x-m4v";
  if (ext == "mov") return "video/quicktime";
  return "video/mp4";
}

}  // namespace vl
