/*
 * Puts an errno value into words in three forms: the bare system text as an Error, the text with
 * its number, and a structured line that also names a kind.
 */
#include "base/error.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace vl {

Error Error::from_errno(int err) { return Error(std::strerror(err)); }

std::string os_error_text(int err) {
  // strerror may reuse its buffer on a later call, so the text is copied into a string here.
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string os_error_diagnostic(int err) {
  // Codes without a case below, such as EBADF, keep this kind.
  std::string_view kind = "Other";
  switch (err) {
    case ENOENT:
      kind = "NotFound";
      break;
    case EACCES:
    case EPERM:
      kind = "PermissionDenied";
      break;
    case EISDIR:
      kind = "IsADirectory";
      break;
    case ENOTDIR:
      kind = "NotADirectory";
      break;
    case EINTR:
      kind = "Interrupted";
      break;
    case EINVAL:
      kind = "InvalidInput";
      break;
    case EMFILE:
    case ENFILE:
      kind = "TooManyOpenFiles";
      break;
    case ELOOP:
      kind = "FilesystemLoop";
      break;
    case ENAMETOOLONG:
      kind = "InvalidFilename";
      break;
    case ENOMEM:
      kind = "OutOfMemory";
      break;
    case EIO:
      kind = "Io";
      break;
    default:
      break;
  }
  return "Os { code: " + std::to_string(err) + ", kind: " + std::string(kind) + ", message: \"" +
         std::strerror(err) + "\" }";
}

}  // namespace vl
