// Quoted forms of paths, header values and outside text for log and diagnostic lines: nothing in
// them can break or garble the line they stand in.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vl {

// A path in its quoted log form: "..." with backslashes, quotes and control characters escaped.
std::string quote_path(const std::filesystem::path& path);

// A header value in quoted form: quotes escaped, bytes outside visible ASCII (tab aside) as \xNN.
std::string quote_header(std::string_view value);

// Text from a request (valid UTF-8) as it goes into a log line: characters that would break or
// garble the line (controls, line separators, bidirectional controls) as \u{...}, all else as is.
std::string log_text(std::string_view text);

}  // namespace vl
