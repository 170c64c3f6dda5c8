/*
 * Maps a request path to an embedded file and hands back its decompressed bytes with a content
 * type. resolve_asset turns the path into candidate keys, and the first key found in the table is
 * unpacked by brotli_decompress. The type comes from the matched key, not from the request, so a
 * missing "/logo.png" answered by "/index.html" goes out as text/html.
 */
#include "framework/core/assets.h"

#include <brotli/decode.h>

#include "base/strings.h"

namespace vl {

std::string_view content_type_for(std::string_view key) {
  auto dot = key.rfind('.');
  auto slash = key.rfind('/');
  // A dot before the last slash belongs to a folder: in "/v1.2/readme" the dot is at 3 and the
  // slash at 5, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string_view ext = key.substr(dot);
  if (ext == ".html") return "text/html";
  if (ext == ".js" || ext == ".mjs") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".ico") return "image/vnd.microsoft.icon";
  if (ext == ".png") return "image/png";
  if (ext == ".json") return "application/json";
  if (ext == ".woff2") return "font/woff2";
  return "application/octet-stream";
}

Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return Error("out of memory");
  std::string out;
  const std::uint8_t* next_in = compressed.data();
  size_t avail_in = compressed.size();
  BrotliDecoderResult r;
  // The whole input is given at once, so a decoder asking for more input means a truncated stream;
  // that ends the loop and becomes the error below.
  do {
    std::uint8_t buf[64 * 1024];
    std::uint8_t* next_out = buf;
    size_t avail_out = sizeof buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return Error("damaged brotli stream");
  return out;
}

Result<Asset> resolve_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view trimmed = request_path;
  // Trimmed before decoding, so an escaped slash at the end stays. "/docs/" becomes "docs", and
  // "/" becomes empty.
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // The file itself, then a page of that name, then a folder's page, then the app's page.
  for (std::string key :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
    auto it = table.files.find(key);
    if (it == table.files.end()) continue;
    VL_TRY_ASSIGN(std::string bytes, brotli_decompress(it->second));
    // Must come before the key is moved into the answer.
    std::string type(content_type_for(key));
    return Asset{std::move(key), std::move(bytes), std::move(type)};
  }
  return Error("asset not found: " + std::string(request_path));
}

}  // namespace vl
