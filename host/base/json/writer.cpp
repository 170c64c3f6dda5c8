// JSON text out: strings with their escapes, numbers, indentation.
#include "base/json/json.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json/internal.h"

namespace vl::json {

using namespace internal;  // NOLINT: this file's own helpers

// Copies unescaped stretches in one piece: `run` marks the first byte not yet written and is
// flushed whenever a byte has a nonzero kEscape entry.
void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  for (; p < end; ++p) {
    char e = kEscape[static_cast<unsigned char>(*p)];
    if (e == 0) continue;
    out.append(run, static_cast<size_t>(p - run));
    run = p + 1;
    out.push_back('\\');
    out.push_back(e);
    if (e == 'u') {
      unsigned char c = static_cast<unsigned char>(*p);
      out.append("00");
      out.push_back(kHexDigitsLower[c >> 4]);
      out.push_back(kHexDigitsLower[c & 0xF]);
    }
  }
  out.append(run, static_cast<size_t>(end - run));
  out.push_back('"');
}

// The largest uint64_t has 20 digits, so to_chars cannot run out of room.
void write_u64(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Two spaces per level, so depth 3 gives six; depth must not be negative, as the cast would make
// it huge.
void write_newline_indent(std::string& out, int depth) {
  out.push_back('\n');
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

}  // namespace vl::json
