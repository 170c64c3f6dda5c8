/*
 * Keeps one file path per video id in a SQLite table, through a single connection guarded by one
 * mutex. Opening sets the lock wait and creates the table before a FileMapping is handed out, so
 * later calls rely on both. Each of those calls holds the mutex while it prepares a statement,
 * binds text by position, steps it and finalizes it on return. Adding a mapping takes two
 * statements and wraps them in a transaction, while a lookup or removal stands alone.
 */
#include "src/stores/file_mapping.h"

#include <sqlite3.h>

#include <chrono>
#include <mutex>
#include <system_error>

#include "base/rfc3339.h"
#include "base/utf8.h"

namespace vl {
namespace {

constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS file_mapping (\n"
    "                video_id TEXT PRIMARY KEY,\n"
    "                normalized_filename TEXT NOT NULL,\n"
    "                original_filename TEXT NOT NULL,\n"
    "                file_path TEXT NOT NULL,\n"
    "                created_at TEXT NOT NULL\n"
    "            )";
// OR REPLACE drops a row with the same video_id and inserts a new one, so adding an id again
// renews created_at too.
constexpr std::string_view kInsert =
    "INSERT OR REPLACE INTO file_mapping (video_id, normalized_filename, original_filename, "
    "file_path, created_at)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5)";
// A path belongs to one video: a row left by another video whose file was deleted and whose name
// was taken again would hand out, and let delete, the new video's file.
constexpr std::string_view kReleasePath =
    "DELETE FROM file_mapping WHERE file_path = ?1 AND video_id <> ?2";
constexpr std::string_view kLookup = "SELECT file_path FROM file_mapping WHERE video_id = ?1";
constexpr std::string_view kRemove = "DELETE FROM file_mapping WHERE video_id = ?1";

// NOMUTEX turns off SQLite's own locking of the connection, so State::mu must be held around each
// use once the store is shared.
constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);
// An edit that changes the length of either text, even in its spacing, stops the build until these
// numbers follow.
static_assert(kSchema.size() == 280 && kInsert.size() == 150);

constexpr std::chrono::milliseconds kBusyTimeout{5000};

// SQLite keeps only the latest error per connection, so call this before anything else uses db.
Error db_error(sqlite3* db) { return Error(sqlite3_errmsg(db)); }

// A prepared statement released when it goes out of scope.
class Statement {
 public:
  ~Statement() { sqlite3_finalize(stmt_); }
  static Result<Statement> prepare(sqlite3* db, std::string_view sql) {
    Statement s;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s.stmt_, nullptr) !=
        SQLITE_OK)
      return db_error(db);
    return s;
  }
  // Clearing the source leaves one owner. The local in prepare() is moved into the Result, and its
  // destructor then finalizes null, which SQLite accepts.
  Statement(Statement&& o) noexcept : stmt_(o.stmt_) { o.stmt_ = nullptr; }
  Statement& operator=(Statement&&) = delete;

  // Binds valid UTF-8 text: invalid bytes become U+FFFD, so a row can always be read back.
  Result<void> bind_text(int index, std::string_view text) {
    // Lookups pass through the same repair as writes, so an id with a bad byte still finds the row
    // it was stored under.
    std::string clean = utf8::to_valid_lossy(text);
    // Indexes start at 1, matching ?1. SQLITE_TRANSIENT makes SQLite copy the bytes, which is
    // needed because the local string is gone before the statement is stepped.
    if (sqlite3_bind_text64(stmt_, index, clean.data(), clean.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK)
      return db_error(sqlite3_db_handle(stmt_));
    return ok();
  }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  Statement() = default;
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs a statement that returns no rows.
Result<void> run(sqlite3* db, Statement& st) {
  int rc = sqlite3_step(st.get());
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return db_error(db);
  return ok();
}

// Runs a statement without parameters or rows.
Result<void> exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return db_error(db);
  return ok();
}

}  // namespace

// Lives on the heap behind a unique_ptr because a mutex cannot move, while FileMapping can.
struct FileMapping::State {
  sqlite3* db = nullptr;
  std::mutex mu;
  ~State() { sqlite3_close_v2(db); }
};

FileMapping::FileMapping(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The source is left without a state, so afterwards it may only be assigned to or destroyed.
FileMapping::FileMapping(FileMapping&&) noexcept = default;
FileMapping& FileMapping::operator=(FileMapping&&) noexcept = default;
FileMapping::~FileMapping() = default;

Result<FileMapping> FileMapping::create(const AppHandle& app) {
  VL_TRY_ASSIGN(auto dir, app.ensure_app_data_dir());
  return open(dir / "file_mapping.db");
}

Result<FileMapping> FileMapping::open(const std::filesystem::path& db_file) {
  auto state = std::make_unique<State>();
  int rc = sqlite3_open_v2(db_file.c_str(), &state->db, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    // Without a handle there is no connection to ask for a message, so the text comes from the
    // result code.
    Error e = state->db ? db_error(state->db) : Error(sqlite3_errstr(rc));
    return e;  // ~State closes the half-open handle
  }
  // Another connection (a second window, an outside tool) may hold the write lock for a moment;
  // wait for it instead of failing with "database is locked".
  sqlite3_busy_timeout(state->db, static_cast<int>(kBusyTimeout.count()));
  // Declared after state, so on an error return the statement is finalized before the connection
  // closes.
  VL_TRY_ASSIGN(auto st, Statement::prepare(state->db, kSchema));
  VL_TRY(run(state->db, st));
  return FileMapping(std::move(state));
}

Result<void> FileMapping::add_mapping(std::string_view video_id,
                                      std::string_view normalized_filename,
                                      std::string_view original_filename,
                                      std::string_view file_path) const {
  // Taken before the lock, so time spent waiting for other callers does not shift created_at.
  std::string created_at = rfc3339::now_utc();
  std::lock_guard guard(state_->mu);
  sqlite3* db = state_->db;
  // IMMEDIATE takes the write lock at once, so any wait for another writer happens here, before
  // either change is made.
  VL_TRY(exec(db, "BEGIN IMMEDIATE"));
  // The lambda gathers every early return into one result, leaving a single place that decides on
  // the rollback.
  auto written = [&]() -> Result<void> {
    // If video A holds path P and B is added with P, A's row goes first. Adding A with P again
    // spares its own row here, and the insert replaces it.
    VL_TRY_ASSIGN(auto release, Statement::prepare(db, kReleasePath));
    VL_TRY(release.bind_text(1, file_path));
    VL_TRY(release.bind_text(2, video_id));
    VL_TRY(run(db, release));
    VL_TRY_ASSIGN(auto st, Statement::prepare(db, kInsert));
    VL_TRY(st.bind_text(1, video_id));
    VL_TRY(st.bind_text(2, normalized_filename));
    VL_TRY(st.bind_text(3, original_filename));
    VL_TRY(st.bind_text(4, file_path));
    VL_TRY(st.bind_text(5, created_at));
    VL_TRY(run(db, st));
    return exec(db, "COMMIT");
  }();
  // A failed COMMIT can leave the transaction open too, and the next BEGIN would then fail. The
  // rollback's own result is dropped so the caller gets the first error.
  if (!written) (void)exec(db, "ROLLBACK");
  return written;
}

Result<std::optional<std::string>> FileMapping::get_file_path(std::string_view video_id) const {
  std::lock_guard guard(state_->mu);
  sqlite3* db = state_->db;
  VL_TRY_ASSIGN(auto st, Statement::prepare(db, kLookup));
  VL_TRY(st.bind_text(1, video_id));
  int rc = sqlite3_step(st.get());
  if (rc == SQLITE_DONE) return std::optional<std::string>();
  if (rc != SQLITE_ROW) return db_error(db);
  // Checked before the text is read, because sqlite3_column_text would convert a value of another
  // type.
  if (sqlite3_column_type(st.get(), 0) != SQLITE_TEXT)
    return Error("file_path of " + std::string(video_id) + " is not text");
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
  if (!text) return db_error(db);
  // Asked after the text call, so it counts the UTF-8 bytes. The string is copied before st is
  // finalized, which ends the pointer's life.
  int len = sqlite3_column_bytes(st.get(), 0);
  return std::optional<std::string>(std::string(text, static_cast<std::size_t>(len)));
}

Result<void> FileMapping::remove_mapping(std::string_view video_id) const {
  std::lock_guard guard(state_->mu);
  sqlite3* db = state_->db;
  VL_TRY_ASSIGN(auto st, Statement::prepare(db, kRemove));
  VL_TRY(st.bind_text(1, video_id));
  return run(db, st);
}

}  // namespace vl
