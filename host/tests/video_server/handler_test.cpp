// One request to a reply and its log lines: whole files, ranges, failures, routing.
#include "tests/video_server/server_env.h"

namespace vl::server_test {
namespace {

// Table test over one 1000-byte file: each case gives a Range header, the status, the inclusive
// span of bytes expected back and the closing log lines. A range that cannot be used gives the
// whole file with 200, not an error status.
TEST_F(VideoServerTest, ServesWholeFileAndRanges) {
  const std::string data = pattern_bytes(1000);
  const std::string hash = add_file("clip.mp4", data);
  const auto path = std::filesystem::canonical(host_.temp_dir() / "clip.mp4");
  // Names are listed in the order they must arrive, since the comparison below is by position.
  const Lines full_names = {"Content-Type", "Content-Length", "Accept-Ranges", "Cache-Control"};
  const Lines part_names = {"Content-Type", "Content-Length", "Content-Range", "Accept-Ranges",
                            "Cache-Control"};
  // Takes its lines by value and adds the two that end each whole-file reply, whatever was logged
  // about the range before them.
  auto full_tail = [](Lines before) {
    before.push_back("Serving full file (no range requested)");
    before.push_back("Sending full file response, size: 1000");
    return before;
  };

  struct Case {
    // With nullopt no Range header is sent at all.
    std::optional<std::string> range;
    unsigned status;
    uint64_t start, end;  // the body's bytes, inclusive
    Lines tail;           // lines after the content-type line
  };
  std::vector<Case> cases = {
      {std::nullopt, 200, 0, 999, full_tail({"No range header, serving full file"})},
  };
  // Builds a 206 case and derives its log lines from the span. For 100-199 the length is 199 - 100
  // + 1 = 100.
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
  // An end past the file is cut to the last byte, 999. The suffix form below counts back from the
  // end: 1000 - 100 = 900. A suffix of exactly 1000 covers the file but is still a 206.
  cases.push_back(ranged("bytes=900-5000", 900, 999));
  cases.push_back(ranged("bytes=-100", 900, 999));
  cases.push_back(ranged("bytes=-1000", 0, 999));
  cases.push_back(ranged("bytes=+5-+9", 5, 9));
  // Each of these is refused: a suffix longer than the file, an empty suffix, a start one past the
  // last byte, a reversed span, two spans, a space, a capital in the unit, no numbers, and 2^64,
  // which does not fit in 64 bits.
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
    // A fresh capture for each case, so its exact line list holds nothing from the case before.
    log::Capture capture;
    test::RequestHeaders h;
    if (c.range) h.emplace_back("Range", *c.range);
    HttpAnswer a = get("/video/" + hash, h);
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.status, c.status);
    // The end is inclusive, hence the + 1: 900-999 becomes substr(900, 100).
    EXPECT_EQ(a.body, data.substr(c.start, c.end - c.start + 1));
    Lines names = a.header_names();
    // Only the leading names are fixed; later headers are cut off. If too few arrived, resize pads
    // with empty names and the comparison fails.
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
    // The lines up to the content type are the same for every case; the case adds its own tail.
    Lines want = found_lines(hash, path, 1000);
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(capture.out_lines(), want);
    EXPECT_EQ(capture.error_lines(), Lines{});
  }
}

TEST_F(VideoServerTest, HeadAnswersLikeGetWithoutBody) {
  const std::string hash = add_file("clip.webm", pattern_bytes(1000));
  // Runs once without a range and once with bytes=10-19, so both the 200 and the 206 heads are
  // compared.
  for (std::optional<std::string> range : {std::optional<std::string>{}, {"bytes=10-19"}}) {
    test::RequestHeaders h;
    if (range) h.emplace_back("Range", *range);
    HttpAnswer g = get("/video/" + hash, h);
    // HEAD gets a connection the test keeps, because the check at the end sends a second request
    // on it. Stray body bytes would be read there as the start of the next answer.
    HttpConnection c(port_);
    c.send("HEAD", "/video/" + hash, h);
    HttpAnswer a = c.receive();
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.status, g.status);
    // Equal headers include Content-Length: the ranged HEAD announces 10 bytes and sends none.
    EXPECT_EQ(a.headers, g.headers);
    EXPECT_EQ(a.header("Content-Type"), "video/webm");
    EXPECT_EQ(a.body, "");
    // Nothing but the head came: the connection serves a next request right away.
    c.send("GET", "/health");
    EXPECT_EQ(c.receive().body, "OK");
  }
}

// A file of no bytes has no first or last byte to serve, so both range forms fall back to a 200 of
// length 0. An empty string in the list means no Range header.
TEST_F(VideoServerTest, EmptyFileIsWholeWithOrWithoutRange) {
  const std::string hash = add_file("empty.mp4", "");
  for (std::string range : {"", "bytes=0-", "bytes=-1"}) {
    test::RequestHeaders h;
    if (!range.empty()) h.emplace_back("Range", range);
    HttpAnswer a = get("/video/" + hash, h);
    EXPECT_EQ(a.status, 200u) << range;
    EXPECT_EQ(a.header("Content-Length"), "0") << range;
    EXPECT_EQ(a.body, "") << range;
  }
}

// Both are 404, but the body and the log tell a hash that was never registered from a registered
// file that has gone.
TEST_F(VideoServerTest, UnknownHashAndDeletedFileAreNotFound) {
  {
    log::Capture capture;
    HttpAnswer a = get("/video/0123abc");
    EXPECT_EQ(a.status, 404u);
    EXPECT_EQ(a.body, "Video not found");
    EXPECT_EQ(a.header("Content-Range"), std::nullopt);
    EXPECT_EQ(capture.out_lines(), (Lines{"Video request for hash: 0123abc",
                                          "Video not found in store for hash: 0123abc"}));
  }
  const std::string hash = add_file("gone.mp4", pattern_bytes(10));
  // Resolved before the removal, because canonical() needs the file to exist.
  const auto path = std::filesystem::canonical(host_.temp_dir() / "gone.mp4");
  std::filesystem::remove(path);
  log::Capture capture;
  HttpAnswer a = get("/video/" + hash, {{"Range", "bytes=0-1"}});
  EXPECT_EQ(a.status, 404u);
  EXPECT_EQ(a.body, "File not found");
  EXPECT_EQ(capture.out_lines(),
            (Lines{"Video request for hash: " + hash, "Found video path: " + quote_path(path),
                   "File does not exist: " + quote_path(path)}));
  // The entry stays registered.
  EXPECT_EQ(registered_video(hash), path);
}

TEST_F(VideoServerTest, OpenFailureIsServerError) {
  // A socket file has metadata but cannot be opened (root ignores permission bits).
  const auto sock_path = host_.temp_dir() / "socket.mp4";
  // Binding a Unix socket creates its file at the path, and that file is what gets registered.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address starts zeroed and the copy stops one byte short of the array, so the path stays
  // terminated.
  std::strncpy(addr.sun_path, sock_path.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string url = register_video(std::filesystem::canonical(sock_path));
  // The hash is whatever follows the last slash of the URL.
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
    ASSERT_FALSE(lines.empty());
    // Code 6 is ENXIO, which Linux returns when a socket file is opened.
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
  write_file(file, "");
  std::filesystem::resize_file(file, 256 << 20);  // sparse; far more than the socket buffers
  const std::string url = register_video(std::filesystem::canonical(file));
  HttpConnection c(port_);
  // Sends the request without receive(), since the test needs to stop reading part way through the
  // answer.
  ASSERT_TRUE(c.send("GET", url.substr(url.find("/video/"))));
  char some[1024];
  boost::beast::error_code ec;
  // Fills all 1024 bytes before returning, so the response is known to have started when the file
  // is cut.
  boost::asio::read(c.stream().socket(), boost::asio::buffer(some), ec);
  ASSERT_FALSE(ec);
  // Cuts the file from 256 MiB to 1 MiB while the server is held up by a client that has read only
  // 1 KiB.
  std::filesystem::resize_file(file, 1 << 20);
  size_t total = sizeof some;
  std::vector<char> buf(1 << 20);
  for (;;) {
    // Reads raw bytes to the end, because an HTTP parser would report the short body only as an
    // error. The last call may bring both bytes and an error, so the count is added first.
    const size_t n = c.stream().socket().read_some(boost::asio::buffer(buf), ec);
    total += n;
    if (ec) break;
  }
  // An orderly close is required here; a reset connection would give another error.
  EXPECT_EQ(ec, boost::asio::error::eof);
  // The total includes the response head and is still below the announced body length alone.
  EXPECT_LT(total, size_t{256} << 20);
  EXPECT_EQ(get("/health").body, "OK");
}

TEST_F(VideoServerTest, ServesRegularFilesOnly) {
  // A named pipe without a writer would block open() for ever; a folder opens but is no video.
  const auto fifo = host_.temp_dir() / "pipe.mp4";
  // Nobody ever opens the pipe for writing, so a plain blocking open for reading would never
  // return.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto dir = host_.temp_dir() / "folder.mp4";
  std::filesystem::create_directory(dir);
  // Both kinds must give the same 500 and the same diagnostic, with and without a range.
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

// Differs from a deleted file: the name is there but following it fails, so the answer is 500 and
// not 404.
TEST_F(VideoServerTest, MetadataFailureIsServerError) {
  // A link to itself exists as a name, but its metadata cannot be read.
  const auto loop = host_.temp_dir() / "loop.mp4";
  std::filesystem::create_symlink(loop, loop);
  // Registered as it stands, because canonical() would itself fail on the loop.
  const std::string url = register_video(loop);
  const std::string hash = url.substr(url.rfind('/') + 1);
  log::Capture capture;
  HttpAnswer a = get("/video/" + hash);
  EXPECT_EQ(a.status, 500u);
  EXPECT_EQ(a.body, "Failed to get file metadata");
  // Code 40 is ELOOP on Linux. No line about opening follows, so the request ends at the metadata
  // step.
  EXPECT_EQ(capture.out_lines(),
            (Lines{"Video request for hash: " + hash, "Found video path: " + quote_path(loop),
                   "Failed to get file metadata: Os { code: 40, kind: FilesystemLoop, message: "
                   "\"Too many levels of symbolic links\" }"}));
}

// A wrong method gives 405 only where the path matches a route; on an unknown path every method
// tried gives 404. A trailing slash or an extra segment makes a path unknown. The bytes FF FE are
// not valid UTF-8, so that parameter is refused with 400.
TEST_F(VideoServerTest, RoutingLayerAnswers) {
  // Stays open across the whole table, so the empty check after the loop covers every request in
  // it.
  log::Capture capture;
  HttpAnswer health = get("/health");
  EXPECT_EQ(health.status, 200u);
  EXPECT_EQ(health.body, "OK");

  struct Case {
    std::string method, target;
    unsigned status;
  };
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
  // %62 is "b", and the query is not part of the hash. Taking the front line works because nothing
  // was printed before this request.
  EXPECT_EQ(capture.out_lines().front(), "Video request for hash: abc");
}

}  // namespace
}  // namespace vl::server_test
