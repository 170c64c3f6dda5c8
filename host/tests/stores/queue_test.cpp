/*
 * Drives QueueStore through the life of download items and checks the result in queue.json as well
 * as through the store. An item is added as Queued, started, given progress lines and finished as
 * Completed or Failed; operations that do not fit its current status must leave the file alone.
 * The file keeps items in order of arrival, while picking and listing work from the newest. Later
 * cases cover damaged files: text that does not parse counts as an empty queue and is moved aside
 * on the first change, but invalid UTF-8 is an error.
 */
#include "src/stores/queue.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "base/log.h"
#include "base/quoting.h"
#include "base/utf8.h"
#include "platform/files.h"
#include "tests/stores/test_util.h"

namespace vl {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// progress stays "Queued" whatever status is passed, so tests that compare progress have to set it
// themselves. The id is copied rather than moved because several fields are built from it.
QueueItem item(std::string id, DownloadStatus status = DownloadStatus::Queued) {
  return QueueItem{.video_id = id,
                   .video_url = "https://example.test/watch?v=" + id,
                   .video_title = "Title " + id,
                   .channel_id = "ch",
                   .channel_name = "Channel",
                   .status = status,
                   .progress = "Queued"};
}

class Queue : public ::testing::Test {
 protected:
  TempDir tmp;
  std::filesystem::path file = tmp / "queue.json";
  QueueStore store{file};

  // Ids in file order, oldest first; a failed load is recorded and gives an empty list.
  std::vector<std::string> ids() {
    auto list = store.load();
    EXPECT_TRUE(list.ok());
    std::vector<std::string> out;
    for (const auto& i : list.value_or({})) out.push_back(i.video_id);
    return out;
  }
  // Reloads from disk on each call, so it sees what was saved rather than a cached item. If
  // several items share the id it returns the first. A missing id records a failure and yields a
  // blank item, so the test can go on.
  QueueItem only(std::string_view id) {
    for (const auto& i : store.load().value_or({}))
      if (i.video_id == id) return i;
    ADD_FAILURE() << "no item " << id;
    return {};
  }
};

TEST_F(Queue, GoldenFileAndCompactForms) {
  QueueItem a = item("a");
  a.video_title = "Say \"hi\"\\ /\t\x01 é";
  a.format_id = "137+140";
  QueueItem b = item("b", DownloadStatus::Failed);
  b.progress = "Failed";
  b.error = "boom";
  ASSERT_TRUE(store.save({a, b}).ok());
  EXPECT_EQ(read_file(file),
            "[\n"
            "  {\n"
            "    \"video_id\": \"a\",\n"
            "    \"video_url\": \"https://example.test/watch?v=a\",\n"
            "    \"video_title\": \"Say \\\"hi\\\"\\\\ /\\t\\u0001 é\",\n"
            "    \"channel_id\": \"ch\",\n"
            "    \"channel_name\": \"Channel\",\n"
            "    \"status\": \"Queued\",\n"
            "    \"progress\": \"Queued\",\n"
            "    \"error\": null,\n"
            "    \"format_id\": \"137+140\"\n"
            "  },\n"
            "  {\n"
            "    \"video_id\": \"b\",\n"
            "    \"video_url\": \"https://example.test/watch?v=b\",\n"
            "    \"video_title\": \"Title b\",\n"
            "    \"channel_id\": \"ch\",\n"
            "    \"channel_name\": \"Channel\",\n"
            "    \"status\": \"Failed\",\n"
            "    \"progress\": \"Failed\",\n"
            "    \"error\": \"boom\",\n"
            "    \"format_id\": null\n"
            "  }\n"
            "]");
  EXPECT_EQ(
      queue_items_compact({b}),
      "[{\"video_id\":\"b\",\"video_url\":\"https://example.test/watch?v=b\","
      "\"video_title\":\"Title b\",\"channel_id\":\"ch\",\"channel_name\":\"Channel\","
      "\"status\":\"Failed\",\"progress\":\"Failed\",\"error\":\"boom\",\"format_id\":null}]");
  // The same function gives the single-line form; an empty list has no inner whitespace in either
  // form.
  EXPECT_EQ(queue_items_compact({}), "[]");
  auto back = store.load();
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, (std::vector<QueueItem>{a, b}));
  ASSERT_TRUE(store.save({}).ok());
  EXPECT_EQ(read_file(file), "[]");
}

TEST_F(Queue, FreshFolderReadsEmptyAndCreatesNothing) {
  EXPECT_TRUE(ids().empty());
  EXPECT_EQ(store.next_queued().value(), std::nullopt);
  // Starting, finishing or updating an unknown item succeeds without writing, so the file must
  // still be absent afterwards.
  EXPECT_TRUE(store.mark_started("x").ok());
  EXPECT_TRUE(store.finish_item("x", std::nullopt).ok());
  EXPECT_TRUE(store.set_item_progress("x", "line").ok());
  EXPECT_FALSE(std::filesystem::exists(file));
  // remove_item differs from the calls above: it writes the list even when nothing matched, which
  // creates the file.
  ASSERT_TRUE(store.remove_item("x").ok());
  EXPECT_EQ(read_file(file), "[]");
}

TEST_F(Queue, NextQueuedTakesTheNewestWaitingItem) {
  for (const char* id : {"A", "B", "C"}) ASSERT_TRUE(store.add_item(item(id)).ok());
  // New items go to the end of the file, so with A, B, C the search from the back finds C. Once C
  // is Downloading it no longer counts and B is next.
  EXPECT_EQ(store.next_queued().value()->video_id, "C");
  ASSERT_TRUE(store.mark_started("C").ok());
  EXPECT_EQ(store.next_queued().value()->video_id, "B");
  auto newest = store.list_newest_first();
  ASSERT_TRUE(newest.ok());
  std::vector<std::string> order;
  for (const auto& i : *newest) order.push_back(i.video_id);
  EXPECT_EQ(order, (std::vector<std::string>{"C", "B", "A"}));
  // Newest first is only a view; the stored order is unchanged.
  EXPECT_EQ(ids(), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(Queue, AddingAKnownIdChangesNothingWhateverItsStatus) {
  for (auto st : {DownloadStatus::Queued, DownloadStatus::Downloading, DownloadStatus::Completed,
                  DownloadStatus::Failed}) {
    // save replaces the whole queue, so each round starts with exactly one item in the status
    // under test. Adding the same id again does not put a Completed or Failed item back to Queued.
    ASSERT_TRUE(store.save({item("v", st)}).ok());
    std::string before = read_file(file);
    ASSERT_TRUE(store.add_item(item("v")).ok());
    EXPECT_EQ(read_file(file), before);
  }
  ASSERT_TRUE(store.add_item(item("V")).ok());  // ids are case-sensitive
  EXPECT_EQ(ids(), (std::vector<std::string>{"v", "V"}));
}

TEST_F(Queue, LifecycleOfAnItem) {
  // Starts out Failed with an error, to show that a failed item can be started again and what
  // becomes of its old error.
  QueueItem failed = item("f", DownloadStatus::Failed);
  failed.error = "old error";
  ASSERT_TRUE(store.save({item("q"), failed}).ok());

  std::string before = read_file(file);
  ASSERT_TRUE(store.mark_started("nope").ok());
  EXPECT_EQ(read_file(file), before);

  ASSERT_TRUE(store.mark_started("f").ok());
  EXPECT_EQ(only("f").status, DownloadStatus::Downloading);
  EXPECT_EQ(only("f").progress, "Starting download...");
  // Neither starting nor a successful finish clears the error, so a Completed item may still carry
  // text from an earlier run; status tells the outcome, not error.
  EXPECT_EQ(only("f").error, "old error");

  ASSERT_TRUE(store.finish_item("f", std::nullopt).ok());
  EXPECT_EQ(only("f").status, DownloadStatus::Completed);
  EXPECT_EQ(only("f").progress, "Completed");
  EXPECT_EQ(only("f").error, "old error");

  // Only a Downloading item is finished: a Queued one waits for its own run.
  before = read_file(file);
  // The item is still Queued, so the call reports success but changes nothing. After mark_started
  // the very same call takes effect.
  ASSERT_TRUE(store.finish_item("q", "Download failed: x").ok());
  EXPECT_EQ(read_file(file), before);
  ASSERT_TRUE(store.mark_started("q").ok());
  ASSERT_TRUE(store.finish_item("q", "Download failed: x").ok());
  EXPECT_EQ(only("q").status, DownloadStatus::Failed);
  EXPECT_EQ(only("q").progress, "Failed");
  // The message passed to finish_item goes into error unchanged, while progress receives only the
  // word "Failed".
  EXPECT_EQ(only("q").error, "Download failed: x");
}

TEST_F(Queue, ProgressLines) {
  // Each occurrence of the tag is removed, then both ends are trimmed. In the second case the
  // tag's neighbours are both spaces, so two spaces remain between "a" and "b.mp4". The third has
  // an em space in front and a no-break space behind. A line without the tag keeps even its outer
  // spaces.
  struct Case {
    std::string line;
    std::string progress;
  } cases[] = {
      {"[download]  42.0% of 10.00MiB at 1.00MiB/s ETA 00:05",
       "42.0% of 10.00MiB at 1.00MiB/s ETA 00:05"},
      {"[download] Destination: a [download] b.mp4  ", "Destination: a  b.mp4"},
      {"\xE2\x80\x83[download] done\xC2\xA0", "done"},  // Unicode white space trimmed
      {"  [info] Writing  ", "  [info] Writing  "},     // untouched without the tag
      {"[download]", ""},
  };
  ASSERT_TRUE(store.add_item(item("d")).ok());
  // Needed because progress is accepted only while an item is Downloading; the item stays in that
  // status for all cases.
  ASSERT_TRUE(store.mark_started("d").ok());
  for (const auto& c : cases) {
    ASSERT_TRUE(store.set_item_progress("d", c.line).ok());
    EXPECT_EQ(only("d").progress, c.progress) << c.line;
  }
}

// A late output line must not touch an item that is no longer downloading.
TEST_F(Queue, ProgressOnlyChangesADownloadingItem) {
  // One waiting item, one finished item and one unknown id: all three calls return success, and
  // the file must stay the same.
  ASSERT_TRUE(store.save({item("q"), item("c", DownloadStatus::Completed)}).ok());
  std::string before = read_file(file);
  ASSERT_TRUE(store.set_item_progress("q", "[download] 1%").ok());
  ASSERT_TRUE(store.set_item_progress("c", "[download] 1%").ok());
  ASSERT_TRUE(store.set_item_progress("gone", "[download] 1%").ok());
  EXPECT_EQ(read_file(file), before);
}

TEST_F(Queue, RemoveTakesEveryCopyAndRewritesOtherwise) {
  // save does not remove duplicates, which makes it possible to set up two items with the id "a".
  ASSERT_TRUE(store.save({item("a"), item("b"), item("a"), item("c")}).ok());
  ASSERT_TRUE(store.remove_item("a").ok());
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "c"}));
  std::string before = read_file(file);
  ASSERT_TRUE(store.remove_item("zz").ok());
  // The file is already in the store's own form, so writing the same list again gives the same
  // bytes.
  EXPECT_EQ(read_file(file), before);
  ASSERT_TRUE(store.remove_item("b").ok());
  ASSERT_TRUE(store.remove_item("c").ok());
  EXPECT_EQ(read_file(file), "[]");
}

TEST_F(Queue, MissingOptionalKeysAndExtraKeysRead) {
  // Has an unknown key with nested content, and lacks "error" and "format_id".
  write_file(
      file,
      "[{\"x\":[1,{\"y\":null}],\"video_id\":\"a\",\"video_url\":\"u\",\"video_title\":\"t\","
      "\"channel_id\":\"c\",\"channel_name\":\"n\",\"status\":\"Queued\",\"progress\":\"p\"}]");
  auto list = store.load();
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].error, std::nullopt);
  EXPECT_EQ((*list)[0].format_id, std::nullopt);
  // Starting the item forces a rewrite, which shows what is kept: the unknown key is dropped, and
  // the absent optional fields now appear as null.
  ASSERT_TRUE(store.mark_started("a").ok());
  std::string text = read_file(file);
  EXPECT_EQ(text.find("\"x\""), std::string::npos);
  EXPECT_NE(text.find("\"error\": null,\n    \"format_id\": null"), std::string::npos);
}

// Unreadable content is an empty queue: no error, the file untouched until a change, which first
// moves it aside (blank content holds nothing to keep).
TEST_F(Queue, LenientLoad) {
  // Replaces the first "Queued" in the compact text, 8 characters with its quotes. That is the
  // status, because it is written before progress, whose value is also "Queued".
  auto with_status = [](std::string status) {
    std::string text = queue_items_compact({item("a")});
    return text.replace(text.find("\"Queued\""), 8, status);
  };
  const std::string texts[] = {
      with_status("\"queued\""),
      with_status("{\"Queued\":null}"),  // the status is its name as a string, nothing else
      with_status("0"),
      "",
      " \n\t\xE2\x80\x83 ",
      "not json",
      "[",
      "{}",
      "[]x",
      "[{\"video_id\":\"a\"}]",
  };
  for (const auto& text : texts) {
    write_file(file, text);
    auto list = store.load();
    ASSERT_TRUE(list.ok()) << text;
    EXPECT_TRUE(list->empty()) << text;
    EXPECT_EQ(store.next_queued().value(), std::nullopt);
    // The text may well contain an item "a", but it reads as an empty queue, so there is nothing
    // to start and no reason to write.
    ASSERT_TRUE(store.mark_started("a").ok());
    EXPECT_EQ(read_file(file), text);
    log::Capture capture;
    // This first change moves the bad text aside and starts a new file. The second add finds a
    // readable file, so there must still be just one file aside and one log line.
    ASSERT_TRUE(store.add_item(item("n")).ok());
    ASSERT_TRUE(store.add_item(item("m")).ok());
    EXPECT_EQ(ids(), (std::vector<std::string>{"n", "m"}));

    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
      if (entry.path() != file) aside.push_back(entry.path());
    // utf8::trim also strips Unicode spaces, so the text with an em space counts as blank although
    // JSON does not treat that character as whitespace. Blank text is overwritten without a copy
    // or a log line.
    if (utf8::trim(text).empty()) {
      EXPECT_TRUE(aside.empty()) << text;
      EXPECT_TRUE(capture.error_lines().empty()) << text;
      continue;
    }
    ASSERT_EQ(aside.size(), 1u) << text;
    const std::string name = aside[0].filename().string();
    // The name carries a UTC time to the second, for instance
    // queue.json.unreadable-20240501T102030Z.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(queue\.json\.unreadable-\d{8}T\d{6}Z)")))
        << name;
    EXPECT_EQ(read_file(aside[0]), text);
    EXPECT_EQ(capture.error_lines(),
              std::vector<std::string>{"Unreadable queue file " + quote_path(file) +
                                       " moved aside to " + quote_path(aside[0])});
    // Cleared so that the next text again finds exactly one file aside.
    std::filesystem::remove(aside[0]);
  }
}

// Also where the file system refuses the no-replace rename (network shares, many FUSE mounts)
// or hard links too: the queue stays writable and no earlier file is replaced.
TEST_F(Queue, AnEarlierAsideFileOfTheSameSecondIsKept) {
  // The pairs are the error codes to simulate for the rename and for the hard link. The rounds go
  // from no refusal, to the rename refused, to both refused, so each way of moving the file
  // without replacing another gets its turn.
  const platform::NoReplaceRefusals refusals[] = {{}, {EINVAL, 0}, {EINVAL, EPERM}};
  for (const auto& refused : refusals) {
    SCOPED_TRACE(::testing::Message() << refused.rename_flag << "/" << refused.link);
    // Files kept by the previous round have the same contents and would hide a loss in this one.
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
      std::filesystem::remove(entry.path());
    platform::set_no_replace_refusals_for_tests(refused);
    write_file(file, "first");
    // EXPECT instead of ASSERT from here on: an early return would skip the reset below and leave
    // the simulated refusals active for later tests.
    EXPECT_TRUE(store.add_item(item("n")).ok());
    write_file(file, "second");
    EXPECT_TRUE(store.add_item(item("m")).ok());
    // The third change is a removal, so that path has to move the bad text aside too. Its queue is
    // then empty, hence the "[]" at the end.
    write_file(file, "third");
    EXPECT_TRUE(store.remove_item("m").ok());
    platform::set_no_replace_refusals_for_tests({});
    // The three texts differ, so if one aside file had replaced another the set would be short by
    // one. Changes this close together will usually fall in the same second and compete for one
    // name.
    std::set<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
      if (entry.path() != file) kept.insert(read_file(entry.path()));
    EXPECT_EQ(kept, (std::set<std::string>{"first", "second", "third"}));
    EXPECT_EQ(read_file(file), "[]");
  }
}

TEST_F(Queue, InvalidUtf8IsAnErrorForEveryOperationAndNothingIsWritten) {
  // C0 AF is an overlong encoding, which UTF-8 forbids. Unlike text that merely fails to parse, it
  // is neither read as an empty queue nor moved aside, and reads and changes alike return the
  // error.
  const std::string text = "[\xC0\xAF]";
  write_file(file, text);
  const std::string msg = "stream did not contain valid UTF-8";
  EXPECT_EQ(store.load().error().message(), msg);
  EXPECT_EQ(store.add_item(item("n")).error().message(), msg);
  EXPECT_EQ(store.remove_item("n").error().message(), msg);
  EXPECT_EQ(store.mark_started("n").error().message(), msg);
  EXPECT_EQ(store.next_queued().error().message(), msg);
  EXPECT_EQ(store.list_newest_first().error().message(), msg);
  EXPECT_EQ(store.finish_item("n", std::nullopt).error().message(), msg);
  EXPECT_EQ(store.set_item_progress("n", "x").error().message(), msg);
  EXPECT_EQ(read_file(file), text);
}

}  // namespace
}  // namespace vl
