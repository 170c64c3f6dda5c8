// get_adhoc_downloads: which records are listed, their titles and their order.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "src/stores/downloads.h"
#include "tests/commands/library_env.h"

namespace vl::library_test {
namespace {

using nlohmann::json;

// The member order matters: `files` is built from `host.temp_dir()`, so `host` has to stay
// declared above it.
struct AdhocHost {
  harness::Host host;
  fs::path files = host.temp_dir() / "Ad-hoc downloads";

  AdhocHost() { fs::create_directories(files); }

  // Records a download and, unless `create` is false, puts a file at its path.
  void record(const std::string& id, const std::string& channel, const fs::path& path,
              const std::string& at = "2024-01-01T00:00:00+00:00", bool create = true) {
    // A file that is already there is kept, so several records can share one path, as the
    // non-adhoc records below do with x.mp4.
    if (create && !fs::exists(path)) write_file(path, "media");
    // The record goes straight into the store, so no download has to run. A failed ASSERT here
    // only leaves record(); the calling test carries on.
    auto r = host.app().state<DownloadsStore>()->add_record({id, channel, path.string(), at});
    ASSERT_TRUE(r.ok());
  }
  json list() { return host.call_ok("get_adhoc_downloads"); }
};

TEST(LibraryAdhoc, ListsExistingAdhocFilesOnly) {
  AdhocHost h;
  EXPECT_EQ(h.list(), json::array());  // no downloads file

  h.record("a", "adhoc", h.files / "My Video.mp4");
  // The files of these records exist, so only the channel can keep them off the list. It must
  // equal "adhoc" exactly: another case, a trailing blank and an empty text all fail.
  for (const char* other : {"Adhoc", "adhoc ", "UCx", ""})
    h.record(other + std::string("-id"), other, h.files / "x.mp4");
  // Here the channel is right and only the file is missing.
  h.record("gone", "adhoc", h.files / "deleted.mp4", "2024-01-01T00:00:00+00:00", false);
  std::string before = read_file(h.host.data_dir() / "downloads.json");

  // Comparing the whole array also proves that none of the other records is listed. The title
  // comes from the file name, the link and the thumbnail from the id "a".
  EXPECT_EQ(h.list(), json::parse(R"([{"id":"a","title":"My Video",
      "link":"https://www.youtube.com/watch?v=a","description":null,
      "pub_date":"2024-01-01T00:00:00+00:00","duration":null,"metadata_checked":true,
      "thumbnail":"https://i.ytimg.com/vi/a/hqdefault.jpg","video_kind":null}])"));
  // The record of the missing file is neither removed nor rewritten.
  EXPECT_EQ(read_file(h.host.data_dir() / "downloads.json"), before);
}

TEST(LibraryAdhoc, TitleIsTheStemOfTheLastComponent) {
  AdhocHost h;
  fs::create_directories(h.files / "folder.d");
  const std::map<std::string, std::pair<std::string, std::string>> cases = {
      // id: path below the files folder (or absolute), title
      {"plain", {"My Video.mp4", "My Video"}},
      {"dots", {"a.b.mp4", "a.b"}},
      {"numbered", {"clip (1).webm", "clip (1)"}},
      {"hidden", {".hidden", ".hidden"}},
      {"noext", {"noext", "noext"}},
      {"trailing-dot", {"trailing.", "trailing"}},
      {"folder", {"folder.d/", "folder"}},
      {"parent", {"folder.d/..", "Unknown"}},
      {"root", {"/", "Unknown"}},
  };
  for (const auto& [id, c] : cases) {
    fs::path p = c.first.starts_with("/") ? fs::path(c.first) : h.files / c.first;
    // These paths name directories that already exist, so record() must not try to write a file
    // there.
    if (c.first.ends_with("/") || c.first.ends_with("..")) {
      h.record(id, "adhoc", p.string(), "2024-01-01T00:00:00+00:00", false);
    } else {
      h.record(id, "adhoc", p);
    }
  }
  std::map<std::string, std::string> titles;
  // Collected by id because the records share one date, which leaves their order open. An id that
  // was not listed reads as an empty title below and fails its check.
  for (const json& v : h.list()) titles[v["id"]] = v["title"];
  for (const auto& [id, c] : cases) EXPECT_EQ(titles[id], c.second) << id << ": " << c.first;
}

TEST(LibraryAdhoc, NewestFirstWithUndatedLast) {
  AdhocHost h;
  // Sorting by text would fail here: t7 is 04:59:59.999999999 on 1 March in UTC, after t2 at
  // 00:00:00.5, although its text begins with 29 February.
  const std::vector<std::pair<std::string, std::string>> records = {
      {"t1", "2024-03-01T00:00:00+00:00"},
      {"t2", "2024-03-01T00:00:00.5+00:00"},
      {"t3", "2024-03-01T02:00:00+02:00"},  // the same instant as t1
      {"t4", "2024-02-01"},                 // a date alone is not a date-time
      {"t5", "2024-01-15T08:00:00Z"},
      {"t6", "yesterday"},
      {"t7", "2024-02-29T23:59:59.999999999-05:00"},  // the latest, once in UTC
  };
  for (const auto& [id, at] : records) h.record(id, "adhoc", h.files / (id + ".mp4"), at);

  std::vector<std::string> order;
  for (const json& v : h.list()) order.push_back(v["id"]);
  // Stops here on a wrong count, since the checks below index up to order[6].
  ASSERT_EQ(order.size(), 7u);
  EXPECT_EQ(order[0], "t7");
  EXPECT_EQ(order[1], "t2");
  // Records of the same instant may come in either order, so the pair is compared as a set; the
  // undated pair below is treated likewise.
  EXPECT_EQ((std::set<std::string>{order[2], order[3]}), (std::set<std::string>{"t1", "t3"}));
  EXPECT_EQ(order[4], "t5");
  EXPECT_EQ((std::set<std::string>{order[5], order[6]}), (std::set<std::string>{"t4", "t6"}));
}

TEST(LibraryAdhoc, InvalidDownloadsFileIsTheError) {
  AdhocHost h;
  // A file of blanks only is an error, unlike a file that does not exist, which lists as empty.
  write_file(h.host.data_dir() / "downloads.json", "  ");
  std::string error = h.host.call_error("get_adhoc_downloads");
  EXPECT_TRUE(error.starts_with("EOF while parsing") &&
              error.find(" at line 1 column") != std::string::npos)
      << error;
  EXPECT_EQ(read_file(h.host.data_dir() / "downloads.json"), "  ");
}

}  // namespace
}  // namespace vl::library_test
