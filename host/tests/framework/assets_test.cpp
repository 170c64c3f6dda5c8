/*
 * Tests how a request path becomes a file from a table of Brotli-compressed assets. A fixture
 * compresses plain texts, keeps the results and exposes them to the table as spans; resolve_asset
 * then picks a key, derives the content type and returns the plain bytes. The decompressor is also
 * tested alone, on junk and on a large text.
 */
#include "framework/core/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace vl {
namespace {

std::vector<std::uint8_t> compress(std::string_view plain) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  // `n` goes in as the buffer's capacity and comes back as the number of bytes written; the resize
  // below cuts the unused tail so that it doesn't become part of the stream.
  size_t n = out.size();
  // EXPECT, not ASSERT: a failing ASSERT returns without a value, which a function returning a
  // vector cannot do.
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE, plain.size(),
      reinterpret_cast<const std::uint8_t*>(plain.data()), &n, out.data()));
  out.resize(n);
  return out;
}

// `store` owns the compressed bytes and `table` only points into them. Moving a Fixture keeps the
// vectors' buffers, so the spans stay valid; a copy's table would still point into the original's
// store.
struct Fixture {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> store;
  AssetTable table;
  void add(std::string key, std::string_view plain) { store.emplace_back(key, compress(plain)); }
  // Call after the last add: entries added later are not in the table until it runs again.
  void seal() {
    for (auto& [k, v] : store) table.files[k] = std::span<const std::uint8_t>(v);
  }
};

Fixture page_table() {
  Fixture f;
  f.store.reserve(8);
  f.add("/index.html", "<!doctype html><div id=\"root\"></div>");
  f.add("/assets/index-Do_y3_uL.js", "console.log(1)");
  f.add("/assets/index-CKKeU5Sn.css", "body{}");
  f.add("/favicon.svg", "<svg/>");
  // The length is given explicitly because the content is zero bytes, which a plain C string would
  // end at.
  f.add("/favicon.ico", std::string(40, '\0'));
  f.add("/docs/index.html", "docs");
  f.add("/a b.svg", "<svg id=s/>");
  f.seal();
  return f;
}

// A path that matches no file gets the page instead of an error, which lets addresses such as
// /channel/UC123 load the application. The type follows the file found, not the path asked for:
// /missing.js comes back as text/html.
TEST(Assets, ResolvesRequestPathsToFilesAndTypes) {
  Fixture f = page_table();
  struct Case {
    std::string path;
    std::string key;
    std::string type;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},  // by adding ".html"
      {"/assets/index-Do_y3_uL.js", "/assets/index-Do_y3_uL.js", "text/javascript"},
      {"/assets/index-CKKeU5Sn.css", "/assets/index-CKKeU5Sn.css", "text/css"},
      {"/favicon.svg", "/favicon.svg", "image/svg+xml"},
      {"/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
      {"/favicon.svg/", "/favicon.svg", "image/svg+xml"},  // one trailing "/" dropped
      {"/docs", "/docs/index.html", "text/html"},          // by adding "/index.html"
      {"/docs/", "/docs/index.html", "text/html"},
      {"/a%20b.svg", "/a b.svg", "image/svg+xml"},  // percent-escapes decoded
      {"/channel/UC123", "/index.html", "text/html"},
      {"/channel/UC123/", "/index.html", "text/html"},
      {"/missing.js", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto a = resolve_asset(f.table, c.path);
    ASSERT_TRUE(a.ok()) << a.error().message();
    EXPECT_EQ(a->key, c.key);
    EXPECT_EQ(a->content_type, c.type);
  }
  auto page = resolve_asset(f.table, "/");
  EXPECT_EQ(page->bytes, "<!doctype html><div id=\"root\"></div>");
  EXPECT_EQ(resolve_asset(f.table, "/favicon.ico")->bytes, std::string(40, '\0'));
}

// With no page to fall back on, the error names the path requested, not the page that was tried
// last.
TEST(Assets, TableWithoutPageFailsWithPath) {
  Fixture f;
  f.add("/favicon.svg", "<svg/>");
  f.seal();
  auto a = resolve_asset(f.table, "/nothing/here");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().message(), "asset not found: /nothing/here");
}

TEST(Assets, DamagedStreamIsAnError) {
  const std::uint8_t junk[] = {0xff, 0x00, 0x13, 0x37};
  EXPECT_FALSE(brotli_decompress(junk).ok());
  // A stream larger than the decoder's output buffer comes back whole.
  std::string big(300000, 'x');
  // Overwrites every seventh byte with a letter that depends on its position (0 gives 'a', 7 gives
  // 'h', 14 gives 'o'), so lost or reordered blocks would show in the comparison.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  auto c = compress(big);
  auto d = brotli_decompress(c);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, big);
}

}  // namespace
}  // namespace vl
