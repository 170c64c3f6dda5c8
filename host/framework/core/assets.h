// The embedded interface files: a table of brotli-compressed files keyed by their path below the
// interface's build folder ("/index.html"), and the lookup that turns a request path into a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"

namespace vl {

struct AssetTable {
  // Key (leading "/") to the file's bytes as one brotli stream.
  std::unordered_map<std::string, std::span<const std::uint8_t>> files;
  // 'sha256-<base64>' of each script file, as a policy hash source: kept with the table, though
  // nothing reads it while the page has no content-security policy.
  std::string script_hash;
};

struct Asset {
  std::string key;           // the table key that was served
  std::string bytes;         // plain (decompressed) bytes
  std::string content_type;  // from the key's extension
};

// The content type for a key's extension; "application/octet-stream" for an unknown one.
std::string_view content_type_for(std::string_view key);

// Decompresses one brotli stream. Fails on a damaged stream.
Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

// Resolves a request path (as it comes, percent-escapes and all) to a file of the table:
// exact key, then key + ".html", then key + "/index.html", then the page itself. Fails with
// "asset not found: <path>" only when the table has no "/index.html".
Result<Asset> resolve_asset(const AssetTable& table, std::string_view request_path);

}  // namespace vl
