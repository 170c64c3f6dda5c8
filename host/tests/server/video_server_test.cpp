/*
 * Runs a loopback HTTP server that streams registered video files and checks it from the pure
 * helpers (range parsing, content types, path quoting, hashing) up to real sockets. The usual path
 * is: a test writes a file, registers its canonical path, cuts the hash out of the returned URL
 * and requests it from the port that was bound at set-up. Answers are compared together with the
 * log lines gathered by a log::Capture, which makes the order of the handler's steps visible.
 * Registration takes no server argument, so entries are shared within the process, and since it
 * prints a line, a capture is opened after it where exact output matters.
 */
#include "src/video_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/log.h"
#include "framework/core/runtime.h"
#include "src/fair_rwlock.h"
#include "src/video_server/handler.h"
#include "tests/server/http_client.h"
#include "tests/support/files.h"

namespace vl {
namespace {

using test::http_request;
using test::HttpAnswer;
using test::HttpConnection;
using Lines = std::vector<std::string>;

// The sequence repeats after 251 bytes, because 7 and 251 share no factor, so a slice taken at a
// wrong offset differs unless the error is a multiple of 251. Byte 0 is 3, byte 1 is 10 and byte
// 36 is 255 % 251 = 4.
std::string pattern_bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 251);
  return s;
}

using test_support::TempDir;
using test_support::write_file;

// The application handle on its own runtime, with a data folder in a fresh temporary folder.
class TestApp {
 public:
  // The application handle gets its own runtime and a sink that records. The initialisers run in
  // the order the members are declared, not in the order written here.
  TestApp()
      : runtime_(std::make_shared<Runtime>()),
        app_(runtime_, std::make_shared<RecordingSink>(), options(temp_.path())) {}
  // Runs before any member is destroyed. After it app_, runtime_ and temp_ go in that order, so
  // the folder still exists while the runtime shuts down.
  ~TestApp() { runtime_->shutdown(); }
  const AppHandle& app() const { return app_; }
  const std::filesystem::path& temp_dir() const { return temp_.path(); }

 private:
  // Static because it is called while app_ is still being built. It names the data folder inside
  // the temporary one but does not create it.
  static AppHandle::Options options(const std::filesystem::path& dir) {
    AppHandle::Options o;
    o.data_dir = dir / "data";
    return o;
  }
  // Must stay the first member: the constructor passes temp_.path() to options() while
  // initialising app_, and members are initialised in declaration order.
  TempDir temp_{"vl-server"};
  std::shared_ptr<Runtime> runtime_;
  AppHandle app_;
};

// GoogleTest builds a new fixture object for each test, so each one has its own runtime, scratch
// folder and listening port. The video registrations are not part of the fixture and outlive it.
class VideoServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, and the port really bound comes back as the result. A
  // fatal failure here makes GoogleTest skip the test body, so no test runs with port_ still 0.
  void SetUp() override {
    auto port = start_video_server_bound(host_.app(), 0);
    ASSERT_TRUE(port.ok()) << port.error().message();
    port_ = *port;
  }

  // Writes `bytes` to `name` in the scratch folder and registers it; returns its path hash.
  std::string add_file(const std::string& name, const std::string& bytes) {
    // The file has to be written before canonical() is called, which fails for a path that does
    // not exist. Tests that check the log compute the same canonical path, since the handler
    // prints the path as it was registered.
    auto p = host_.temp_dir() / name;
    write_file(p, bytes);
    auto canonical = std::filesystem::canonical(p);
    std::string url = register_video(canonical);
    // The URL names a fixed port, not the one this server listens on, so just the part after the
    // last slash is kept: ".../video/ef09e0f4895a251d" gives "ef09e0f4895a251d".
    return url.substr(url.rfind('/') + 1);
  }

  HttpAnswer get(const std::string& target, const test::RequestHeaders& h = {}) {
    return http_request(port_, "GET", target, h);
  }

  TestApp host_;
  uint16_t port_ = 0;
};

// Both ends of a ByteRange are inclusive. An empty result means the value cannot be used, and the
// handler then serves the whole file.
TEST(ParseRange, Table) {
  struct Case {
    std::string value;
    uint64_t size;
    std::optional<ByteRange> want;
  };
  // With 1000 bytes, an end past the file is clamped (900-5000 gives 900-999), and a suffix counts
  // from the end (-100 gives 1000 - 100 = 900). A suffix longer than the file is refused, not
  // clamped. The largest 64-bit number still parses and is clamped as an end, while one more
  // overflows and gives nothing. In an empty file no position exists, so even "bytes=0-" fails.
  const std::vector<Case> cases = {
      {"bytes=0-", 1000, ByteRange{0, 999}},
      {"bytes=100-199", 1000, ByteRange{100, 199}},
      {"bytes=900-5000", 1000, ByteRange{900, 999}},
      {"bytes=-100", 1000, ByteRange{900, 999}},
      {"bytes=-1000", 1000, ByteRange{0, 999}},
      {"bytes=+5-+9", 1000, ByteRange{5, 9}},
      {"bytes=999-999", 1000, ByteRange{999, 999}},
      {"bytes=0-18446744073709551615", 1000, ByteRange{0, 999}},
      {"bytes=-1001", 1000, std::nullopt},
      {"bytes=-0", 1000, std::nullopt},
      {"bytes=1000-", 1000, std::nullopt},
      {"bytes=5-3", 1000, std::nullopt},
      {"bytes=0-1,5-6", 1000, std::nullopt},
      {"bytes= 0-1", 1000, std::nullopt},
      {"bytes=0 -1", 1000, std::nullopt},
      {"Bytes=0-1", 1000, std::nullopt},
      {"bytes =0-1", 1000, std::nullopt},
      {"bytes=-", 1000, std::nullopt},
      {"bytes=+-5", 1000, std::nullopt},
      {"bytes=0-+", 1000, std::nullopt},
      {"bytes=0x1-2", 1000, std::nullopt},
      {"bytes=0--1", 1000, std::nullopt},
      {"bytes", 1000, std::nullopt},
      {"", 1000, std::nullopt},
      {"bytes=18446744073709551616-", 1000, std::nullopt},
      {"bytes=0-18446744073709551616", 1000, std::nullopt},
      {"bytes=18446744073709551615-", UINT64_MAX, std::nullopt},
      {"bytes=0-", 0, std::nullopt},
      {"bytes=-1", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_range(c.value, c.size);
    // Presence is compared first, and the fields are read just when both sides hold a value, so a
    // mismatch is reported without dereferencing an empty optional.
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.value;
    if (got && c.want) {
      EXPECT_EQ(got->start, c.want->start) << c.value;
      EXPECT_EQ(got->end, c.want->end) << c.value;
    }
  }
}

// The last extension decides, without regard to case, and anything unknown or absent falls back to
// video/mp4. A name such as ".webm" has no extension, and a dot in a folder name does not count:
// "/v.webm/clip" is video/mp4.
TEST(VideoContentType, ByExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/v/clip.mp4", "video/mp4"},
      {"/v/clip.MP4", "video/mp4"},
      {"/v/clip.WebM", "video/webm"},
      {"/v/clip.m4v", "video/x-m4v"},
      {"/v/clip.MoV", "video/quicktime"},
      {"/v/clip.mkv", "video/mp4"},
      {"/v/clip", "video/mp4"},
      {"/v/.webm", "video/mp4"},
      {"/v/a.webm.mov", "video/quicktime"},
      {"/v.webm/clip", "video/mp4"},
      {"/v/clip.\xff", "video/mp4"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(video_content_type(path), type) << path;
}

// The expected text is itself a C++ literal, so its escapes are doubled: one backslash in the path
// becomes two in the output and is written here as four.
TEST(QuotePath, EscapesLikeTheLog) {
  EXPECT_EQ(quote_path("/v/a.mp4"), "\"/v/a.mp4\"");
  EXPECT_EQ(quote_path("C:\\v\\a.mp4"), "\"C:\\\\v\\\\a.mp4\"");
  // Single quotes are escaped as well as double ones, and tab, newline and carriage return have
  // short forms.
  EXPECT_EQ(quote_path("/v/it's \"x\"\t\n\r.mp4"), "\"/v/it\\'s \\\"x\\\"\\t\\n\\r.mp4\"");
  // Control characters without a short form are written as unpadded hexadecimal in braces, and
  // 0x7f counts as one of them.
  EXPECT_EQ(quote_path("/v/\x1b\x7f.mp4"), "\"/v/\\u{1b}\\u{7f}.mp4\"");
  // Valid UTF-8 that is printable passes through unchanged, here the two bytes of an accented
  // letter.
  EXPECT_EQ(quote_path("/v/caf\xc3\xa9.mp4"), "\"/v/caf\xc3\xa9.mp4\"");
  // Bytes that are not UTF-8 are shown one by one.
  EXPECT_EQ(quote_path("/v/\xe2\x82.\xff"), "\"/v/\\xe2\\x82.\\xff\"");
}

TEST(VideoPathHash, KnownValueAndUrl) {
  // Pins one known digest, so a change to the hash, and with it to the URLs built from it, shows
  // up here.
  EXPECT_EQ(video_path_hash("abc"), "ef09e0f4895a251d");
  // The capture has to exist before the registration, whose log line is checked below.
  log::Capture capture;
  std::string url = register_video("/no/such/dir/clip.mp4");
  const std::string hash = video_path_hash("/no/such/dir/clip.mp4");
  EXPECT_EQ(url, "http://localhost:1422/video/" + hash);
  // Checked before the path is registered a second time, so exactly one line is expected. The path
  // does not exist on disk: registration accepts it all the same.
  EXPECT_EQ(capture.out_lines(),
            Lines{"Registering video path: " + hash + " -> \"/no/such/dir/clip.mp4\""});
  // Registering again gives the same URL and keeps one entry under the hash.
  EXPECT_EQ(register_video("/no/such/dir/clip.mp4"), url);
  EXPECT_EQ(registered_video(hash), std::filesystem::path("/no/such/dir/clip.mp4"));
}

// The lines the handler prints before it looks at the Range header.
Lines found_lines(const std::string& hash, const std::filesystem::path& p, uint64_t size) {
  // The content type is fixed, so this fits files that are served as video/mp4. The caller appends
  // the lines that follow from the Range header.
  return {"Video request for hash: " + hash, "Found video path: " + quote_path(p),
          "File size: " + std::to_string(size) + " bytes", "Content-Type: video/mp4"};
}

// Drives one 1000-byte file through usable and unusable ranges and checks status, body, header
// order and the exact log for each. An unusable range is answered with 200 and the whole file, not
// with an error status.
TEST_F(VideoServerTest, ServesWholeFileAndRanges) {
  const std::string data = pattern_bytes(1000);
  const std::string hash = add_file("clip.mp4", data);
  const auto path = std::filesystem::canonical(host_.temp_dir() / "clip.mp4");
  // The names are listed in the order the handler sends them. Content-Range sits between
  // Content-Length and Accept-Ranges and appears in partial answers alone.
  const Lines full_names = {"Content-Type", "Content-Length", "Accept-Ranges", "Cache-Control"};
  const Lines part_names = {"Content-Type", "Content-Length", "Content-Range", "Accept-Ranges",
                            "Cache-Control"};
  // Takes the lines by value and adds the two that end each whole-file answer, whatever the reason
  // for serving it whole.
  auto full_tail = [](Lines before) {
    before.push_back("Serving full file (no range requested)");
    before.push_back("Sending full file response, size: 1000");
    return before;
  };

  struct Case {
    // No value means that the request carries no Range header at all, which the log tells apart
    // from a header that fails to parse.
    std::optional<std::string> range;
    unsigned status;
    uint64_t start, end;  // the body's bytes, inclusive
    Lines tail;           // lines after the content-type line
  };
  std::vector<Case> cases = {
      {std::nullopt, 200, 0, 999, full_tail({"No range header, serving full file"})},
  };
  // Builds a 206 case from the range sent and the bytes expected: "bytes=900-5000" with 900 and
  // 999 expects "Content-Range: bytes 900-999/1000" and a length of 999 - 900 + 1 = 100. The value
  // goes into the log lines unescaped, so it must not contain characters that the log would
  // escape.
  auto ranged = [](std::string v, uint64_t s, uint64_t e) {
    return Case{
        v, 206, s, e,
        Lines{"Range header: \"" + v + "\"", "Parsing range: " + v,
              "Serving range: " + std::to_string(s) + "-" + std::to_string(e),
              "Content-Range: bytes " + std::to_string(s) + "-" + std::to_string(e) + "/1000",
              "Content-Length: " + std::to_string(e - s + 1)}};
  };
  cases.push_back(ranged("bytes=0-", 0, 999));
  cases.push_back(ranged("bytes=100-199", 100, 199));
  cases.push_back(ranged("bytes=900-5000", 900, 999));
  cases.push_back(ranged("bytes=-100", 900, 999));
  cases.push_back(ranged("bytes=-1000", 0, 999));
  cases.push_back(ranged("bytes=+5-+9", 5, 9));
  // These values reach the parser and are refused there, so the log shows both the attempt and the
  // failure before the whole file is sent.
  for (std::string v : {"bytes=-1001", "bytes=-0", "bytes=1000-", "bytes=5-3", "bytes=0-1,5-6",
                        "bytes= 0-1", "Bytes=0-1", "bytes=-", "bytes=18446744073709551616-"}) {
    cases.push_back({v, 200, 0, 999,
                     full_tail({"Range header: \"" + v + "\"", "Parsing range: " + v,
                                "Failed to parse range: " + v})});
  }
  // A byte outside printable ASCII: the whole file, and no parsing line.
  cases.push_back(
      {"bytes=0-1\xc3\xa9", 200, 0, 999, full_tail({"Range header: \"bytes=0-1\\xc3\\xa9\""})});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.value_or("(none)"));
    // A new capture for each case, so the lines compared below belong to this request alone.
    log::Capture capture;
    test::RequestHeaders h;
    if (c.range) h.emplace_back("Range", *c.range);
    HttpAnswer a = get("/video/" + hash, h);
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.status, c.status);
    // The end is inclusive, hence the + 1: for 100-199 the slice starts at 100 and holds 100
    // bytes.
    EXPECT_EQ(a.body, data.substr(c.start, c.end - c.start + 1));
    Lines names = a.header_names();
    // Compares just the handler's own headers, which come first, and ignores what follows them. If
    // fewer arrive, resize() pads with empty names and the comparison fails.
    names.resize(c.status == 206 ? 5 : 4);
    EXPECT_EQ(names, c.status == 206 ? part_names : full_names);
    EXPECT_EQ(a.header("Content-Type"), "video/mp4");
    EXPECT_EQ(a.header("Content-Length"), std::to_string(c.end - c.start + 1));
    EXPECT_EQ(a.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(a.header("Cache-Control"), "no-cache");
    if (c.status == 206) {
      EXPECT_EQ(a.header("Content-Range"),
                "bytes " + std::to_string(c.start) + "-" + std::to_string(c.end) + "/1000");
    } else {
      EXPECT_EQ(a.header("Content-Range"), std::nullopt);
    }
    // The whole log is compared, not single lines, so an extra, missing or reordered step fails
    // the case.
    Lines want = found_lines(hash, path, 1000);
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(capture.out_lines(), want);
    EXPECT_EQ(capture.error_lines(), Lines{});
  }
}

// Asks for the same target with GET and HEAD, without and with a range, and requires equal status
// and headers. Content-Length therefore announces the size of a body that HEAD does not send.
TEST_F(VideoServerTest, HeadAnswersLikeGetWithoutBody) {
  const std::string hash = add_file("clip.webm", pattern_bytes(1000));
  for (std::optional<std::string> range : {std::optional<std::string>{}, {"bytes=10-19"}}) {
    test::RequestHeaders h;
    if (range) h.emplace_back("Range", *range);
    HttpAnswer g = get("/video/" + hash, h);
    // This connection is kept for a second request. Stray body bytes after the HEAD answer would
    // be taken for the start of the next one.
    HttpConnection c(port_);
    c.send("HEAD", "/video/" + hash, h);
    HttpAnswer a = c.receive();
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.status, g.status);
    EXPECT_EQ(a.headers, g.headers);
    EXPECT_EQ(a.header("Content-Type"), "video/webm");
    EXPECT_EQ(a.body, "");
    // Nothing but the head came: the connection serves a next request right away.
    c.send("GET", "/health");
    EXPECT_EQ(c.receive().body, "OK");
  }
}

TEST_F(VideoServerTest, EmptyFileIsWholeWithOrWithoutRange) {
  const std::string hash = add_file("empty.mp4", "");
  // The empty string stands for a request without a Range header. For 0 bytes neither of the two
  // ranges can be met, so both end in the whole-file answer with status 200.
  for (std::string range : {"", "bytes=0-", "bytes=-1"}) {
    test::RequestHeaders h;
    if (!range.empty()) h.emplace_back("Range", range);
    HttpAnswer a = get("/video/" + hash, h);
    EXPECT_EQ(a.status, 200u) << range;
    EXPECT_EQ(a.header("Content-Length"), "0") << range;
    EXPECT_EQ(a.body, "") << range;
  }
}

TEST_F(VideoServerTest, UnknownHashAndDeletedFileAreNotFound) {
  {
    // The block ends this capture before add_file() below prints its registration line.
    log::Capture capture;
    HttpAnswer a = get("/video/0123abc");
    EXPECT_EQ(a.status, 404u);
    EXPECT_EQ(a.body, "Video not found");
    EXPECT_EQ(a.header("Content-Range"), std::nullopt);
    EXPECT_EQ(capture.out_lines(), (Lines{"Video request for hash: 0123abc",
                                          "Video not found in store for hash: 0123abc"}));
  }
  const std::string hash = add_file("gone.mp4", pattern_bytes(10));
  // The canonical path has to be taken while the file exists, because it is needed for the
  // comparison after the removal.
  const auto path = std::filesystem::canonical(host_.temp_dir() / "gone.mp4");
  std::filesystem::remove(path);
  log::Capture capture;
  HttpAnswer a = get("/video/" + hash, {{"Range", "bytes=0-1"}});
  EXPECT_EQ(a.status, 404u);
  EXPECT_EQ(a.body, "File not found");
  // The log stops at the existence check: no size or content type is printed, and the Range header
  // is not looked at.
  EXPECT_EQ(capture.out_lines(),
            (Lines{"Video request for hash: " + hash, "Found video path: " + quote_path(path),
                   "File does not exist: " + quote_path(path)}));
  // The entry stays registered.
  EXPECT_EQ(registered_video(hash), path);
}

TEST_F(VideoServerTest, OpenFailureIsServerError) {
  // A socket file has metadata but cannot be opened (root ignores permission bits).
  const auto sock_path = host_.temp_dir() / "socket.mp4";
  // Binding a Unix socket creates the socket file at that path, and the descriptor stays open
  // until the end of the test.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds. As addr was zeroed, the text is terminated
  // even at full length.
  std::strncpy(addr.sun_path, sock_path.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string url = register_video(std::filesystem::canonical(sock_path));
  const std::string hash = url.substr(url.rfind('/') + 1);
  for (std::string range : {"", "bytes=0-"}) {
    log::Capture capture;
    test::RequestHeaders h;
    if (!range.empty()) h.emplace_back("Range", range);
    HttpAnswer a = get("/video/" + hash, h);
    EXPECT_EQ(a.status, 500u);
    EXPECT_EQ(a.body, "Failed to open file");
    EXPECT_EQ(a.header("Content-Range"), std::nullopt);
    Lines lines = capture.out_lines();
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    // Error 6 is what Linux gives for opening a socket file. The steps before the open succeed, so
    // just the last line is compared.
    EXPECT_EQ(lines.back(),
              "Failed to open file: Os { code: 6, kind: Other, message: \"No such device or "
              "address\" }");
  }
  ::close(fd);
}

TEST_F(VideoServerTest, FileShorterThanAnnouncedEndsTheResponseEarly) {
  // A file that shrinks after its head went out: the body stops where the file ends and the
  // connection closes before the promised length.
  const auto file = host_.temp_dir() / "shrinking.mp4";
  // Created empty and then extended, so the 256 MiB take almost no disk space.
  write_file(file, "");
  std::filesystem::resize_file(file, 256 << 20);  // sparse; far more than the socket buffers
  const std::string url = register_video(std::filesystem::canonical(file));
  HttpConnection c(port_);
  ASSERT_TRUE(c.send("GET", url.substr(url.find("/video/"))));
  char some[1024];
  boost::beast::error_code ec;
  // Waits for the first 1024 bytes. Once they are here the head is out, and with it the promise of
  // the full length, so the file may shrink now.
  boost::asio::read(c.stream().socket(), boost::asio::buffer(some), ec);
  ASSERT_FALSE(ec);
  // Cuts the file from 256 MiB to 1 MiB while most of the body is still unsent, as the client has
  // stopped reading.
  std::filesystem::resize_file(file, 1 << 20);
  // Starts with the bytes already taken above, so that the total covers the whole answer, head
  // included.
  size_t total = sizeof some;
  std::vector<char> buf(1 << 20);
  for (;;) {
    const size_t n = c.stream().socket().read_some(boost::asio::buffer(buf), ec);
    total += n;
    if (ec) break;
  }
  // End of file means an orderly close. A reset connection would give another error.
  EXPECT_EQ(ec, boost::asio::error::eof);
  EXPECT_LT(total, size_t{256} << 20);
  EXPECT_EQ(get("/health").body, "OK");
}

TEST_F(VideoServerTest, ServesRegularFilesOnly) {
  // A named pipe without a writer would block open() for ever; a folder opens but is no video.
  const auto fifo = host_.temp_dir() / "pipe.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto dir = host_.temp_dir() / "folder.mp4";
  std::filesystem::create_directory(dir);
  // Both kinds are asked for with and without a range, so the check has to hold on both ways of
  // serving a file.
  for (const auto& path : {fifo, dir}) {
    SCOPED_TRACE(path.string());
    const std::string url = register_video(std::filesystem::canonical(path));
    const std::string hash = url.substr(url.rfind('/') + 1);
    for (std::string range : {"", "bytes=0-"}) {
      log::Capture capture;
      test::RequestHeaders h;
      if (!range.empty()) h.emplace_back("Range", range);
      HttpAnswer a = get("/video/" + hash, h);
      ASSERT_EQ(a.error, "");
      EXPECT_EQ(a.status, 500u);
      // The client sees the same text as for other open failures; the reason appears in the log
      // alone.
      EXPECT_EQ(a.body, "Failed to open file");
      Lines lines = capture.out_lines();
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), "Failed to open file: " + not_regular_file_diagnostic());
    }
  }
  // Registrations and other requests were never held up.
  const std::string hash = add_file("clip.mp4", pattern_bytes(10));
  EXPECT_EQ(get("/video/" + hash).body, pattern_bytes(10));
}

TEST_F(VideoServerTest, MetadataFailureIsServerError) {
  // A link to itself exists as a name, but its metadata cannot be read.
  const auto loop = host_.temp_dir() / "loop.mp4";
  std::filesystem::create_symlink(loop, loop);
  // Registered as it stands: canonical() would have to follow the link and would fail on the loop.
  const std::string url = register_video(loop);
  const std::string hash = url.substr(url.rfind('/') + 1);
  log::Capture capture;
  HttpAnswer a = get("/video/" + hash);
  EXPECT_EQ(a.status, 500u);
  EXPECT_EQ(a.body, "Failed to get file metadata");
  // The name exists, so this is a 500 and not the 404 of a deleted file. The log ends at the
  // metadata step, before any size is printed.
  EXPECT_EQ(capture.out_lines(),
            (Lines{"Video request for hash: " + hash, "Found video path: " + quote_path(loop),
                   "Failed to get file metadata: Os { code: 40, kind: FilesystemLoop, message: "
                   "\"Too many levels of symbolic links\" }"}));
}

TEST_F(VideoServerTest, RoutingLayerAnswers) {
  log::Capture capture;
  HttpAnswer health = get("/health");
  EXPECT_EQ(health.status, 200u);
  EXPECT_EQ(health.body, "OK");

  struct Case {
    std::string method, target;
    unsigned status;
  };
  // A known path with a wrong method gives 405, while an unknown path gives 404 whatever the
  // method. The hash must be exactly one segment that is not empty, and a trailing slash makes
  // another path. The bytes FF FE are not valid UTF-8 once decoded, hence 400.
  for (const Case& c : std::vector<Case>{{"GET", "/video/", 404},
                                         {"GET", "/video", 404},
                                         {"GET", "/video/abc/def", 404},
                                         {"GET", "/", 404},
                                         {"GET", "/health/", 404},
                                         {"POST", "/health", 405},
                                         {"DELETE", "/video/abc", 405},
                                         {"PUT", "/nowhere", 404},
                                         {"OPTIONS", "/nowhere", 404},
                                         {"GET", "/video/%FF%FE", 400}}) {
    HttpAnswer a = http_request(port_, c.method, c.target);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target;
  }
  // None of these reached a handler that prints.
  EXPECT_EQ(capture.out_lines(), Lines{});

  // The path parameter is percent-decoded before the lookup.
  get("/video/a%62c?x=1");
  // %62 decodes to "b", so the handler sees "abc", and the query string is not part of the hash.
  EXPECT_EQ(capture.out_lines().front(), "Video request for hash: abc");
}

// Sends `request` as raw bytes on a fresh connection and returns everything the server sends
// until it closes (bounded by a time-out).
std::string raw_exchange(uint16_t port, const std::string& request) {
  boost::asio::io_context io;
  boost::beast::tcp_stream s(io);
  s.expires_after(std::chrono::seconds(10));
  boost::beast::error_code ec;
  s.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
  // The failure text is returned as if it were the answer, so it shows up in the caller's
  // comparison of the status line.
  if (ec) return "connect: " + ec.message();
  // The error is not examined, since a server that refuses a large request may close before taking
  // all of it. The read loop below still collects the answer and overwrites ec.
  boost::asio::write(s, boost::asio::buffer(request), ec);
  std::string got;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    const size_t n = s.read_some(boost::asio::buffer(buf), ec);
    // Appended before ec is tested, so bytes that arrive are kept. The loop ends on any error, the
    // server's close included.
    got.append(buf.data(), n);
    if (ec) break;
  }
  return got;
}

// Sends bytes that a well-behaved HTTP client would not produce, which is why it goes through
// raw_exchange(). Each one must still get a proper status line and a closed connection.
TEST_F(VideoServerTest, RequestsThatCannotBeServedGetAStatus) {
  const std::string p = std::to_string(port_);
  struct Case {
    std::string name, request, status_line;
  };
  // Two Host headers are refused in either order, even if one of them is acceptable. The size
  // limits come before routing: the huge target gets 431 and not 404, and the huge POST to /health
  // gets 413 and not 405.
  const std::vector<Case> cases = {
      {"two Host headers",
       "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nHost: evil.example\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"two Host headers, ours second",
       "GET /health HTTP/1.1\r\nHost: evil.example\r\nHost: localhost\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"no method", " /health HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"bad version", "GET /health HTTP/9\r\nHost: localhost\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"bad header line", "GET /health HTTP/1.1\r\nHost localhost\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"bad length", "GET /health HTTP/1.1\r\nHost: localhost\r\nContent-Length: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"huge header",
       "GET /health HTTP/1.1\r\nHost: localhost\r\nX-Fill: " + std::string(40000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"huge target", "GET /video/" + std::string(40000, 'a') + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"huge body",
       "POST /health HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100000\r\n\r\n" +
           std::string(100000, 'b'),
       "HTTP/1.1 413 Payload Too Large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture capture;
    const std::string answer = raw_exchange(port_, c.request);
    // Compares the text up to the first line break. Without a break the whole answer is compared,
    // and its first 200 bytes are shown on failure.
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status_line) << answer.substr(0, 200);
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_EQ(capture.out_lines(), Lines{}) << "a refused request reaches no handler";
  }
  EXPECT_EQ(get("/health").body, "OK");
}

TEST_F(VideoServerTest, RequestTextIsEscapedInTheLog) {
  log::Capture capture;
  // Decoded, the path would put a forged line of its own into the log.
  get("/video/ab%0AVideo%20not%20found%20in%20store%20for%20hash:%20x%1B%5B2J%E2%80%A8");
  EXPECT_EQ(capture.out_lines(),
            (Lines{"Video request for hash: ab\\u{a}Video not found in store for hash: "
                   "x\\u{1b}[2J\\u{2028}",
                   "Video not found in store for hash: ab\\u{a}Video not found in store for hash: "
                   "x\\u{1b}[2J\\u{2028}"}));
}

// The origin does not decide whether a plain GET is answered, only whether the answer carries the
// headers that let a page read it.
TEST_F(VideoServerTest, CrossOriginAdmitsOnlyTheAppOrigin) {
  const std::string hash = add_file("clip.mp4", pattern_bytes(100));
  const std::string app_origin(kAppOrigin);
  for (const std::string& target : std::vector<std::string>{"/health", "/video/" + hash}) {
    SCOPED_TRACE(target);
    HttpAnswer ours = get(target, {{"Origin", app_origin}});
    EXPECT_EQ(ours.header("Access-Control-Allow-Origin"), app_origin);
    EXPECT_EQ(ours.header("Access-Control-Expose-Headers"), "*");
    EXPECT_NE(ours.header("Vary"), std::nullopt);

    // The request still gets 200, but without the allow header a browser withholds the answer from
    // the page.
    HttpAnswer theirs = get(target, {{"Origin", "http://evil.example"}});
    EXPECT_EQ(theirs.status, 200u);
    EXPECT_EQ(theirs.header("Access-Control-Allow-Origin"), std::nullopt);
  }

  log::Capture capture;
  // The requested-method header together with Origin is what makes an OPTIONS request a preflight.
  // A plain OPTIONS on an unknown path is routed as usual and gives 404.
  const test::RequestHeaders preflight = {{"Origin", app_origin},
                                          {"Access-Control-Request-Method", "GET"},
                                          {"Access-Control-Request-Headers", "range"}};
  HttpAnswer p = http_request(port_, "OPTIONS", "/video/" + hash, preflight);
  EXPECT_EQ(p.status, 200u);
  EXPECT_EQ(p.header("Access-Control-Allow-Origin"), app_origin);
  EXPECT_EQ(p.header("Access-Control-Allow-Methods"), "*");
  EXPECT_EQ(p.header("Access-Control-Allow-Headers"), "*");
  EXPECT_EQ(p.header("Access-Control-Max-Age"), std::nullopt);
  EXPECT_EQ(p.header("Access-Control-Allow-Credentials"), std::nullopt);
  EXPECT_EQ(p.body, "");
  // The layer answered it: the handler never ran.
  EXPECT_EQ(capture.out_lines(), Lines{});

  HttpAnswer other =
      http_request(port_, "OPTIONS", "/health",
                   {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "GET"}});
  EXPECT_EQ(other.header("Access-Control-Allow-Origin"), std::nullopt);
}

TEST_F(VideoServerTest, AnswersOnlyItsOwnLoopbackNames) {
  const std::string hash = add_file("clip.mp4", pattern_bytes(100));
  const std::string p = std::to_string(port_);
  // Any port but ours will do: 1 normally, or 2 should the server itself have been given 1.
  const std::string other_port = std::to_string(port_ == 1 ? 2 : 1);
  struct Case {
    std::string host;
    bool served;
  };
  // The name is matched whole and without regard to case, and the port may be left out but must be
  // ours if given. "localhost.evil.example" merely begins with an accepted name, and a second port
  // or an empty host is refused too.
  for (const Case& c : std::vector<Case>{{"127.0.0.1", true},
                                         {"127.0.0.1:" + p, true},
                                         {"localhost:" + p, true},
                                         {"LocalHost", true},
                                         {"[::1]:" + p, true},
                                         {"evil.example:" + p, false},
                                         {"localhost.evil.example", false},
                                         {"127.0.0.1:" + other_port, false},
                                         {"localhost:" + p + ":" + p, false},
                                         {"", false}}) {
    SCOPED_TRACE("Host: " + c.host);
    for (const std::string& target : {"/video/" + hash, std::string("/health")}) {
      log::Capture capture;
      // The origin sent is the accepted one, so a refusal can come from the Host value alone.
      HttpAnswer a = get(target, {{"Host", c.host}, {"Origin", std::string(kAppOrigin)}});
      ASSERT_EQ(a.error, "");
      EXPECT_EQ(a.status, c.served ? 200u : 421u) << target;
      if (!c.served) {
        EXPECT_EQ(a.body, "");
        EXPECT_EQ(capture.out_lines(), Lines{}) << "a refused request reaches no handler";
      }
    }
    // A preflight for a refused host must give 421 as well, so the host check has to come before
    // the cross-origin layer, which would otherwise answer it with 200.
    HttpAnswer preflight = http_request(port_, "OPTIONS", "/health",
                                        {{"Host", c.host},
                                         {"Origin", std::string(kAppOrigin)},
                                         {"Access-Control-Request-Method", "GET"}});
    EXPECT_EQ(preflight.status, c.served ? 200u : 421u);
  }
}

// Reads the answer to a GET of `target` on a connection with a small receive buffer: waits
// `first_pause`, then takes `burst` bytes at a time with `pause` between bursts, until the server
// closes. Returns the number of bytes received, head included.
size_t read_paced(uint16_t port, const std::string& target, std::chrono::milliseconds first_pause,
                  std::chrono::milliseconds pause, size_t burst) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Set before connecting, so that the small buffer limits the connection from its start and the
  // server's sends back up soon after the client stops reading.
  int small = 64 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // Limits each recv() to ten seconds, so a server that neither sends nor closes cannot hang the
  // test.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  size_t total = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string req =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a connection that is already closed into an error return instead of a
    // SIGPIPE that would end the test program.
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      std::this_thread::sleep_for(first_pause);
      std::vector<char> buf(64 * 1024);
      size_t in_burst = 0;
      for (;;) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        // Zero is the server's close. Negative covers errors and the receive time-out, and both
        // end the count.
        if (n <= 0) break;
        total += static_cast<size_t>(n);
        in_burst += static_cast<size_t>(n);
        // Each recv() returns at most 64 KiB, so a burst of 2 MiB takes at least 32 of them before
        // the pause.
        if (in_burst >= burst) {
          in_burst = 0;
          std::this_thread::sleep_for(pause);
        }
      }
    }
  }
  ::close(fd);
  return total;
}

TEST(VideoServerStall, DropsAClientThatTakesNothingButNotASlowOne) {
  TestApp host;
  constexpr auto kStall = std::chrono::milliseconds(500);
  // The stall limit is shortened to half a second to keep the test quick.
  auto port = start_video_server_bound(host.app(), 0, kStall);
  ASSERT_TRUE(port.ok());
  constexpr size_t kSize = 16 << 20;  // far more than the socket buffers hold
  write_file(host.temp_dir() / "big.mp4", pattern_bytes(kSize));
  const std::string url = register_video(std::filesystem::canonical(host.temp_dir() / "big.mp4"));
  const std::string target = url.substr(url.find("/video/"));

  // Reading in bursts with pauses shorter than the limit: the whole body arrives, although the
  // transfer lasts longer than the limit.
  const auto started = std::chrono::steady_clock::now();
  // Taking 16 MiB in bursts of about 2 MiB gives at least seven pauses of 100 ms. That is 700 ms
  // in all, above the 500 ms limit, while each single pause stays well below it.
  const size_t slow = read_paced(*port, target, std::chrono::milliseconds(0),
                                 std::chrono::milliseconds(100), 2 << 20);
  // Strictly greater, because the count includes the response head on top of the whole body.
  EXPECT_GT(slow, kSize);
  EXPECT_GT(std::chrono::steady_clock::now() - started, kStall);

  // Taking nothing for longer than the limit: the server gives up and closes the connection.
  const size_t stalled = read_paced(*port, target, 3 * kStall, std::chrono::milliseconds(0), kSize);
  EXPECT_LT(stalled, kSize);

  // The server answers on.
  EXPECT_EQ(http_request(*port, "GET", "/health").body, "OK");
}

TEST_F(VideoServerTest, ConcurrentRangesOfOneFile) {
  const size_t size = 8 << 20;
  const std::string data = pattern_bytes(size);
  const std::string hash = add_file("big.mp4", data);
  // Both requests are in flight before either answer is read; each answer is larger than the
  // socket buffers, so the two bodies stream at the same time.
  HttpConnection a(port_), b(port_);
  // Bytes 1000 to 4000999 are 4,000,000 bytes, and the suffix on the next connection starts at
  // 8388608 - 4000000 = 4388608. The two ranges do not overlap and start at different points of
  // the pattern, so swapped bodies would be noticed.
  ASSERT_TRUE(a.send("GET", "/video/" + hash, {{"Range", "bytes=1000-4000999"}}));
  ASSERT_TRUE(b.send("GET", "/video/" + hash, {{"Range", "bytes=-4000000"}}));
  // Read in the opposite order of sending: the first body is stuck on its unread connection
  // meanwhile, so a server that finished one body before starting the next would not get here.
  HttpAnswer rb = b.receive();
  HttpAnswer ra = a.receive();
  ASSERT_EQ(ra.error, "");
  ASSERT_EQ(rb.error, "");
  EXPECT_EQ(ra.status, 206u);
  EXPECT_EQ(rb.status, 206u);
  // A plain comparison inside EXPECT_TRUE, so a mismatch does not print megabytes of data.
  EXPECT_TRUE(ra.body == data.substr(1000, 4000000));
  EXPECT_TRUE(rb.body == data.substr(size - 4000000));
  EXPECT_EQ(rb.header("Content-Range"), "bytes " + std::to_string(size - 4000000) + "-" +
                                            std::to_string(size - 1) + "/" + std::to_string(size));
}

// Linux lists one entry in this folder for each thread of the process, so the test's own threads
// are counted too.
size_t thread_count() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                           std::filesystem::directory_iterator()));
}

TEST_F(VideoServerTest, StreamingConnectionsHoldNoThreads) {
  const std::string hash = add_file("big.mp4", pattern_bytes(16 << 20));
  // One request goes first, so that threads started by the first use are already part of the count
  // below.
  EXPECT_EQ(get("/health").body, "OK");
  const size_t before = thread_count();
  // Clients that ask for far more than the socket buffers hold and then read nothing: every
  // body stays in the middle of its file.
  constexpr int kClients = 64;
  log::Capture capture;
  // Holds the connections open until the test ends. Dropping one would end its transfer and spoil
  // the measurement.
  std::vector<std::unique_ptr<HttpConnection>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<HttpConnection>(port_));
    ASSERT_TRUE(clients.back()->send("GET", "/video/" + hash));
  }
  // Counts the log lines that announce a full response; each comparison adds 0 or 1.
  auto started = [&] {
    size_t n = 0;
    for (const auto& line : capture.out_lines()) n += line.starts_with("Sending full file");
    return n;
  };
  // Waits up to 1000 * 10 ms for the 64 transfers to begin. Counting threads earlier could miss
  // some that are still to come.
  for (int i = 0; i < 1000 && started() < kClients; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(started(), size_t{kClients});
  // Two extra threads are tolerated. One for each connection would add 64.
  EXPECT_LE(thread_count(), before + 2) << "a thread per streaming connection";
  // The server answers on beside them.
  EXPECT_EQ(get("/health").body, "OK");
}

TEST_F(VideoServerTest, ClientLeavingMidBodyLeavesServerUp) {
  const std::string hash = add_file("big.mp4", pattern_bytes(16 << 20));
  {
    HttpConnection c(port_);
    ASSERT_TRUE(c.send("GET", "/video/" + hash));
    char some[1024];
    boost::beast::error_code ec;
    // Returns once 1024 bytes have arrived, so the transfer is certainly under way when the
    // connection is dropped.
    boost::asio::read(c.stream().socket(), boost::asio::buffer(some), ec);
    ASSERT_FALSE(ec);
  }  // closed with most of the body unsent
  HttpAnswer a = get("/video/" + hash, {{"Range", "bytes=0-9"}});
  EXPECT_EQ(a.status, 206u);
  EXPECT_EQ(a.body, pattern_bytes(10));
}

TEST_F(VideoServerTest, KeepAliveServesSeveralRequests) {
  const std::string data = pattern_bytes(300000);
  const std::string hash = add_file("clip.mp4", data);
  HttpConnection c(port_);
  for (int i = 0; i < 3; ++i) {
    // The start moves by one each time, giving bodies of 300000, 299999 and 299998 bytes. Bytes
    // left over from an earlier answer would therefore break the next comparison.
    ASSERT_TRUE(c.send("GET", "/video/" + hash, {{"Range", "bytes=" + std::to_string(i) + "-"}}));
    HttpAnswer a = c.receive();
    ASSERT_EQ(a.error, "");
    EXPECT_TRUE(a.body == data.substr(i));
  }
}

TEST(VideoServerStart, PortTakenPrintsOneFailureLine) {
  // Occupy a port on the loopback address ourselves.
  boost::asio::io_context io;
  // This constructor opens, binds and listens in one step, so the port is really in use before the
  // server tries it.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::address_v4::loopback(), 0});
  const uint16_t port = taken.local_endpoint().port();

  TestApp host;
  log::Capture capture;
  // Returns no result, so the failure can be seen in the log alone, and the loop below polls for
  // it for up to five seconds.
  start_video_server(host.app(), port);
  for (int i = 0; i < 500 && capture.error_lines().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Leaves time for a second line to appear, since the test demands exactly one.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(capture.error_lines(),
            Lines{"Failed to start video server: Address already in use (os error 98)"});
  EXPECT_EQ(capture.out_lines(), Lines{});

  // The runtime runs on: another server can start and answer.
  auto other = start_video_server_bound(host.app(), 0);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(http_request(*other, "GET", "/health").body, "OK");
}

// Whether this machine has the IPv6 loopback address (some containers have no IPv6 at all; the
// server then listens on 127.0.0.1 alone).
bool ipv6_loopback_available() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io);
  boost::beast::error_code ec;
  a.open(boost::asio::ip::tcp::v6(), ec);
  // Skipped if opening failed, so ec keeps the first error and the result covers both steps.
  if (!ec) a.bind({boost::asio::ip::address_v6::loopback(), 0}, ec);
  return !ec;
}

TEST(VideoServerStart, ListensOnBothLoopbackAddressesOnly) {
  TestApp host;
  log::Capture capture;
  auto port = start_video_server_bound(host.app(), 0);
  ASSERT_TRUE(port.ok());
  EXPECT_EQ(http_request(*port, "GET", "/health").body, "OK");
  // One start-up line; the health check prints nothing.
  EXPECT_EQ(capture.out_lines(), Lines{"Video server started on port " + std::to_string(*port)});
  EXPECT_EQ(capture.error_lines(), Lines{});

  boost::asio::io_context io;
  // "localhost" may resolve to ::1 first: the same server answers there.
  if (ipv6_loopback_available()) {
    boost::beast::tcp_stream s(io);
    s.expires_after(std::chrono::seconds(10));
    boost::beast::error_code ec;
    s.connect({boost::asio::ip::address_v6::loopback(), *port}, ec);
    ASSERT_FALSE(ec) << ec.message();
    // Connection: close makes the server end the stream after this answer, which is what stops the
    // read loop below.
    const std::string req = "GET /health HTTP/1.1\r\nHost: [::1]:" + std::to_string(*port) +
                            "\r\nConnection: close\r\n\r\n";
    boost::asio::write(s, boost::asio::buffer(req), ec);
    std::string got;
    std::vector<char> buf(4096);
    for (;;) {
      const size_t n = s.read_some(boost::asio::buffer(buf), ec);
      got.append(buf.data(), n);
      if (ec) break;
    }
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
    // The body must follow the blank line directly and be the last thing sent.
    EXPECT_TRUE(got.ends_with("\r\n\r\nOK")) << got;
  }
  // Another address of this machine (still on the loopback device) finds nobody listening.
  boost::asio::ip::tcp::socket s(io);
  boost::beast::error_code ec;
  s.connect({boost::asio::ip::make_address_v4("127.0.0.2"), *port}, ec);
  // A server bound to all addresses would accept this connection too, so the refusal shows that it
  // listens on its named addresses alone.
  EXPECT_EQ(ec, boost::asio::error::connection_refused);
}

TEST(VideoServerStart, PortTakenOnIpv6LoopbackPrintsOneFailureLine) {
  // Another program on [::1]:port would receive what browsers send to localhost:port.
  if (!ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback address here";
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io);
  taken.open(boost::asio::ip::tcp::v6());
  taken.set_option(boost::asio::ip::v6_only(true));
  taken.bind({boost::asio::ip::address_v6::loopback(), 0});
  taken.listen();
  const uint16_t port = taken.local_endpoint().port();

  TestApp host;
  log::Capture capture;
  // The result comes back directly, so no polling is needed here.
  auto bound = start_video_server_bound(host.app(), port);
  EXPECT_FALSE(bound.ok());
  EXPECT_EQ(capture.error_lines(),
            Lines{"Failed to start video server: Address already in use (os error 98)"});
  EXPECT_EQ(capture.out_lines(), Lines{});
  // Nothing was left listening on 127.0.0.1 either.
  boost::asio::ip::tcp::socket s(io);
  boost::beast::error_code ec;
  s.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
  EXPECT_EQ(ec, boost::asio::error::connection_refused);
}

// Lines up a reader that holds the lock, a waiting writer and a later reader, and checks that the
// last two are let in by arrival. Without that rule a steady flow of readers could keep a writer
// out for ever.
TEST(FairRwLock, WaitingWriterHoldsBackLaterReaders) {
  FairRwLock lock;
  std::vector<std::string> order;
  std::mutex order_mu;
  // Called while the caller holds the lock under test, so the list shows the order of admission.
  // It needs a mutex of its own because two threads and the test body use it.
  auto note = [&](std::string s) {
    std::lock_guard g(order_mu);
    order.push_back(std::move(s));
  };
  lock.lock_shared();  // an early reader holds it
  std::thread writer([&] {
    FairRwLock::WriteGuard g(lock);
    note("writer");
  });
  // The late reader may start only once the writer is queued, or it could get in first. The wait
  // is bounded at 1000 * 5 ms.
  for (int i = 0; i < 1000 && lock.waiting() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::thread reader([&] {
    FairRwLock::ReadGuard g(lock);
    note("late reader");
  });
  // Two waiting means that the late reader is held back although the lock is just shared at this
  // moment.
  for (int i = 0; i < 1000 && lock.waiting() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  {
    std::lock_guard g(order_mu);
    EXPECT_TRUE(order.empty()) << "nobody may pass the reader that holds the lock";
  }
  // Lets the queue move: the writer goes first, and its release admits the late reader.
  lock.unlock_shared();
  writer.join();
  reader.join();
  EXPECT_EQ(order, (std::vector<std::string>{"writer", "late reader"}));
}

}  // namespace
}  // namespace vl
