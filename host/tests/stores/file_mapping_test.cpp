/*
 * Exercises FileMapping, a table in an SQLite file that maps a video id to file names and a path.
 * Tests open it directly on a file or through an app handle that supplies the data folder, then
 * add, look up and remove mappings. Where the public lookup does not expose a column, raw_row
 * reads it over a second connection, which also shows that the write has reached the database. The
 * remaining cases cover lock contention, unusual text and the error messages of a failed open.
 */
#include "src/stores/file_mapping.h"

#include <sqlite3.h>

#include <chrono>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "framework/core/app_handle.h"
#include "tests/stores/test_util.h"

namespace vl {
namespace {

using testing::app_on;
using testing::TempDir;

// Holds the selected columns in the order of the SELECT in raw_row, which fills it by position.
struct Row {
  std::string normalized, original, path, created_at;
};

// Reads a row straight from the database file, bypassing FileMapping.
std::optional<Row> raw_row(const std::filesystem::path& db_file, const std::string& id) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(db_file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT normalized_filename, original_filename, file_path, created_at "
                     "FROM file_mapping WHERE video_id = ?1",
                     -1, &st, nullptr);
  // SQLITE_TRANSIENT makes SQLite take its own copy of the id, so the binding does not depend on
  // the lifetime of the caller's string.
  sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
  std::optional<Row> out;
  if (sqlite3_step(st) == SQLITE_ROW) {
    // The pointer from sqlite3_column_text is valid only until the statement is stepped or
    // finalized, so the text is copied into a string at once.
    auto col = [&](int i) {
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
    };
    out = Row{col(0), col(1), col(2), col(3)};
  }
  // The statement goes first: sqlite3_close refuses to close a connection that still has
  // unfinalized statements.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

TEST(FileMapping, CreatesFolderDatabaseAndTableAndKeepsRowsAcrossOpens) {
  TempDir tmp;
  // Neither "a" nor "b" exists yet, so create has to make the whole chain of folders.
  auto dir = tmp / "a" / "b";
  {
    // The inner block destroys the first FileMapping before the second is created, so the row
    // found later must come from the file.
    auto fm = FileMapping::create(app_on(dir));
    ASSERT_TRUE(fm.ok()) << fm.error().message();
    ASSERT_TRUE(fm->add_mapping("v1", "n.mp4", "o.mp4", "/x/n.mp4").ok());
  }
  ASSERT_TRUE(std::filesystem::exists(dir / "file_mapping.db"));
  auto again = FileMapping::create(app_on(dir));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->get_file_path("v1").value(), std::optional<std::string>("/x/n.mp4"));
}

// Another connection holding the write lock briefly makes a write wait, not fail as "database is
// locked".
TEST(FileMapping, WritesWaitForAnotherConnectionsLock) {
  TempDir tmp;
  auto db_file = tmp / "file_mapping.db";
  auto fm = FileMapping::open(db_file);
  ASSERT_TRUE(fm.ok());
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_file.c_str(), &other), SQLITE_OK);
  // An exclusive transaction keeps other connections from writing until the COMMIT in the thread
  // below.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  // Runs on the main thread while the other connection holds the lock for about 300 ms; it
  // succeeds only if the store retries or waits that long.
  auto added = fm->add_mapping("v1", "n.mp4", "o.mp4", "/x/n.mp4");
  // Joined before any assertion can return from the test, because destroying a joinable
  // std::thread terminates the process. The join must also precede the close, since the thread
  // still uses that connection.
  release.join();
  sqlite3_close(other);
  ASSERT_TRUE(added.ok()) << added.error().message();
  EXPECT_EQ(fm->get_file_path("v1").value(), std::optional<std::string>("/x/n.mp4"));
}

TEST(FileMapping, AddReplaceLookupRemove) {
  TempDir tmp;
  auto fm = FileMapping::open(tmp / "file_mapping.db");
  ASSERT_TRUE(fm.ok());
  EXPECT_EQ(fm->get_file_path("never").value(), std::nullopt);
  EXPECT_TRUE(fm->remove_mapping("never").ok());

  ASSERT_TRUE(fm->add_mapping("v", "a.mp4", "a0.mp4", "/d/a.mp4").ok());
  // Same id again: the second call must replace the row's names and path rather than fail on the
  // existing key.
  ASSERT_TRUE(fm->add_mapping("v", "b.mp4", "b0.webm", "/d/b.mp4").ok());
  auto row = raw_row(tmp / "file_mapping.db", "v");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->normalized, "b.mp4");
  EXPECT_EQ(row->original, "b0.webm");
  EXPECT_EQ(fm->get_file_path("v").value(), std::optional<std::string>("/d/b.mp4"));
  EXPECT_EQ(fm->get_file_path("V").value(), std::nullopt);  // case-sensitive

  ASSERT_TRUE(fm->remove_mapping("v").ok());
  EXPECT_EQ(fm->get_file_path("v").value(), std::nullopt);
}

TEST(FileMapping, CreatedAtIsUtcWithNumericOffset) {
  TempDir tmp;
  auto fm = FileMapping::open(tmp / "f.db");
  ASSERT_TRUE(fm.ok());
  ASSERT_TRUE(fm->add_mapping("v", "n", "o", "p").ok());
  auto row = raw_row(tmp / "f.db", "v");
  ASSERT_TRUE(row);
  // regex_match needs the whole string to fit. The fraction may be absent or have exactly 3, 6 or
  // 9 digits, so "2024-05-01T10:20:30.123+00:00" passes while a "Z" suffix does not.
  EXPECT_TRUE(std::regex_match(
      row->created_at,
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)")))
      << row->created_at;
}

TEST(FileMapping, HostileAndNonAsciiTextIsStoredVerbatim) {
  TempDir tmp;
  auto fm = FileMapping::open(tmp / "f.db");
  ASSERT_TRUE(fm.ok());
  // The quote and parenthesis would end a string literal if the id were pasted into the SQL text;
  // it has to travel as a plain value.
  const std::string id = "x'); DROP TABLE file_mapping; --\"";
  const std::string path = "/d/Ærø \"quoted\"; 日本.mp4";
  ASSERT_TRUE(fm->add_mapping(id, "Ærø.mp4", "o;'.mp4", path).ok());
  EXPECT_EQ(fm->get_file_path(id).value(), std::optional<std::string>(path));
  EXPECT_TRUE(fm->get_file_path("other").ok());  // the table is still there
}

TEST(FileMapping, InvalidUtf8BecomesReplacementCharacter) {
  TempDir tmp;
  auto fm = FileMapping::open(tmp / "f.db");
  ASSERT_TRUE(fm.ok());
  // The single byte 0xFF becomes one U+FFFD, which is EF BF BD in UTF-8, and the text around it is
  // kept.
  ASSERT_TRUE(fm->add_mapping("v", "n", "o", "/d/a\xff.mp4").ok());
  EXPECT_EQ(fm->get_file_path("v").value(), std::optional<std::string>("/d/a\xEF\xBF\xBD.mp4"));
}

TEST(FileMapping, OpenFailures) {
  TempDir tmp;
  // SQLite does not read the header until the database is first used, so open itself must touch
  // the file for this error to surface there.
  testing::write_file(tmp / "not_a_db", std::string(4096, 'z'));
  testing::write_file(tmp / "file", "x");
  struct Case {
    std::filesystem::path path;
    std::string message;
  } cases[] = {
      {tmp / "not_a_db", "file is not a database"},
      {tmp / "file" / "f.db", "unable to open database file"},
  };
  for (const auto& c : cases) {
    auto fm = FileMapping::open(c.path);
    ASSERT_FALSE(fm.ok()) << c.path;
    EXPECT_EQ(fm.error().message(), c.message);
  }
  // A data folder that cannot be created (a file stands in its way).
  auto fm = FileMapping::create(app_on(tmp / "file" / "sub"));
  ASSERT_FALSE(fm.ok());
  // The folder step fails before SQLite is involved, so the text is the system's and not "unable
  // to open database file".
  EXPECT_EQ(fm.error().message(), "Not a directory");
}

}  // namespace
}  // namespace vl
