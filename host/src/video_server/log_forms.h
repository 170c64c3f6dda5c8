// How the server writes paths, header values, request texts and system errors into its log lines.
#pragma once

#include <string>

#include "base/error.h"    // os_error_diagnostic
#include "base/quoting.h"  // quote_path, quote_header, log_text

namespace vl {

// The diagnostic form of a file that is there but is no regular file (a folder, a pipe, a
// device): the server streams regular files only.
std::string not_regular_file_diagnostic();

}  // namespace vl
