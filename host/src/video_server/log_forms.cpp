/*
 * Supplies the fixed log text for a path that is no regular file.
 */
#include "src/video_server/log_forms.h"

namespace vl {

std::string not_regular_file_diagnostic() {
  return "Custom { kind: InvalidInput, error: \"not a regular file\" }";
}

}  // namespace vl
