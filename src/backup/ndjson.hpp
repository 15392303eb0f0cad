// NDJSON export archives: a zip of one stored "<table>.ndjson.gz" per table
// (rows as JSON lines, keys in byte order) and "manifest.json" last, with a
// ".meta.json" sidecar beside the archive carrying its SHA-256.
//
// Export reads every table inside one read transaction, so the archive is
// one consistent state of the database however the application writes
// meanwhile. Import builds a new database beside the live one, checks it,
// and swaps it in by rename; the live file is never written and is kept
// under a ".corrupt-pre-import-" name. Archives are outside input: every
// length, count and inflated size is capped before it is trusted.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "backup/error.hpp"
#include "base/result.hpp"
#include "db/sqlite.hpp"

typedef struct zip zip_t;

namespace lumora::db {
class WorkspaceDb;
}

namespace lumora::backup {

// ---- archive format -------------------------------------------------------

inline constexpr std::uint32_t EXPORT_FORMAT_VERSION = 1;
inline constexpr std::string_view NDJSON_SUFFIX = ".ndjson.gz";
inline constexpr std::string_view MANIFEST_ENTRY = "manifest.json";
inline constexpr std::size_t EXPORT_PAGE_ROWS = 10'000;

struct ExportManifest {
  std::uint32_t formatVersion = EXPORT_FORMAT_VERSION;
  std::uint32_t schemaVersion = 0;
  std::uint64_t sourceDbByteSize = 0;
  std::map<std::string, std::uint64_t> rowCounts;
  std::int64_t createdAtMs = 0;
  std::string deviceId;
  std::string hostname;
  std::string appVersion;
  std::string sha256;
  std::optional<std::string> workspaceRoots;
  std::optional<std::string> originRootPath;
  bool operator==(const ExportManifest&) const = default;
};
// The pretty layout: two-space members, four-space rowCounts, no final newline.
std::string export_manifest_text(const ExportManifest& m);
// Strict: the nine required keys, no key twice, integer widths checked,
// other keys ignored. The error is the reader's message.
Result<ExportManifest, std::string> parse_export_manifest(std::string_view text);

// Tables an export writes, from the names of a database's tables.
bool is_exported_table(std::string_view name);

// One row as a compact JSON object with keys in byte order, appended to out.
// Columns [0, column_count) of stmt's current row are written.
void append_row_object(sqlite3_stmt* stmt, int column_count, const std::vector<int>& order, std::string& out);
// JSON string with only '"', '\\' and U+0000..U+001F escaped.
void append_ndjson_string(std::string_view s, std::string& out);

// The processors this process may run on (its affinity), at least one. The
// export deflates on all but one of them (at most four), the import's index
// builds sort with up to two worker threads.
unsigned allowed_processors();

// ---- export -----------------------------------------------------------------

struct ExportRequest {
  std::filesystem::path source_db;
  std::filesystem::path destination;
  std::filesystem::path staging_dir;
  std::string device_id;
  std::string hostname;
  std::string app_version;
  std::optional<std::string> workspace_roots;
  std::optional<std::string> origin_root_path;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

struct ExportResult {
  std::filesystem::path destinationPath;
  std::uint64_t byteSize = 0;
  std::uint64_t rowCountTotal = 0;
  std::map<std::string, std::uint64_t> rowCountsPerTable;
  std::uint64_t durationMs = 0;
  std::string sha256;
};
void to_json(nlohmann::ordered_json& j, const ExportResult& r);

// Holds SNAPSHOT_LOCK throughout. Builds the archive and its sidecar in
// staging, then moves both to the destination: the sidecar first, the
// archive last, and a failed archive move takes the sidecar away again. Rows whose id the keyed
// pages cannot reach (NULL, numbers, empty text) are written by a second
// pass over the rowid.
Result<ExportResult, BackupError> export_workspace_ndjson(const ExportRequest& req);

// The journal an export keeps in its staging folder while its sidecar and
// archive move to their final names ("<id>" + this).
inline constexpr std::string_view EXPORT_JOURNAL_SUFFIX = "-export.commit.json";

// For every export journal in the staging folder (an export that ended
// between its final renames): a sidecar it moved whose archive did not
// arrive is removed, so the destination holds both or neither. The start-up
// sweep of the staging folder calls it before it empties the folder.
void finish_interrupted_exports(const std::filesystem::path& staging_dir);

// roots and rootPath of the workspace row; absent on any failure.
std::pair<std::optional<std::string>, std::optional<std::string>> read_export_roots(db::WorkspaceDb& profile,
                                                                                  const std::string& workspace_id);

// ---- reading ----------------------------------------------------------------

inline constexpr std::size_t MANIFEST_MAX_BYTES = 1'048'576;
inline constexpr std::size_t NDJSON_LINE_MAX_BYTES = 16'777'216;
inline constexpr std::size_t IMPORT_BATCH_ROWS = 10'000;

// Caps on what an archive may make us read.
struct ArchiveLimits {
  std::size_t max_entries = 1'000;
  std::uint64_t max_entry_inflated = 16ull << 30;  // one table's NDJSON
  std::uint64_t max_total_inflated = 64ull << 30;  // the whole import
  // Line text held in one open batch before it is committed early.
  std::uint64_t max_batch_bytes = 64ull << 20;
};

// An open zip archive, from a file or from bytes (fuzzing). Opening checks
// the archive's consistency, the entry count and that no name repeats.
class ExportArchive {
 public:
  static Result<ExportArchive, BackupError> open_file(const std::filesystem::path& path,
                                                      const ArchiveLimits& limits = {});
  static Result<ExportArchive, BackupError> open_bytes(std::string bytes, const ArchiveLimits& limits = {});
  ExportArchive(ExportArchive&& o) noexcept;
  ExportArchive& operator=(ExportArchive&& o) noexcept;
  ExportArchive(const ExportArchive&) = delete;
  ExportArchive& operator=(const ExportArchive&) = delete;
  ~ExportArchive();

  zip_t* raw() const { return zip_; }
  const std::vector<std::string>& names() const { return names_; }
  const ArchiveLimits& limits() const { return limits_; }
  // Inflated bytes read so far through this archive (all entries).
  std::uint64_t inflated_total = 0;

 private:
  ExportArchive() = default;
  static Result<ExportArchive, BackupError> finish_open(zip_t* z, const ArchiveLimits& limits);
  zip_t* zip_ = nullptr;
  std::unique_ptr<std::string> bytes_;  // the buffer an in-memory archive reads
  std::vector<std::string> names_;
  ArchiveLimits limits_;
};

Result<ExportManifest, BackupError> read_export_manifest(ExportArchive& archive);
Result<ExportManifest, BackupError> read_export_manifest(const std::filesystem::path& archive_path);
bool check_archive_entry_name(std::string_view table_name);
std::vector<std::string> list_archive_tables(const ExportArchive& archive);
Result<std::vector<std::string>, BackupError> table_columns(db::Connection& conn, std::string_view table);
// Streams the entry into table in transactions of up to 10,000 rows;
// returns the rows inserted. A table the schema lacks returns 0 unread.
Result<std::uint64_t, BackupError> read_ndjson_table(ExportArchive& archive, std::string_view entry_name,
                                                     db::Connection& conn, std::string_view table);
// One JSON cell as an SQL value; both markers decode to their bytes, the
// blob marker as BLOB and the text marker as TEXT.
db::Value ndjson_value_to_sql(const nlohmann::json& v);

// One row read straight into SQL values, without a JSON tree, for the shape
// an export writes: a flat object of strings, numbers, booleans, nulls and
// single-key markers. Anything else (a nested value, a number the 64-bit
// types do not hold exactly as the tree reader would, a key with escapes, a
// marker that does not decode, text that is not JSON) is refused, and the
// row goes to the tree reader, which decides; what is accepted gives the
// values ndjson_value_to_sql gives, a repeated key its last value.
struct RowCell {
  enum class Kind : std::uint8_t { Null, Integer, Real, Text, Blob };
  std::string_view key;
  Kind kind = Kind::Null;
  std::int64_t integer = 0;
  double real = 0;
  std::string_view bytes;  // Text, Blob: into the row text or the reader's own buffers
};
class FlatRowReader {
 public:
  // The cells stay valid until the next read.
  bool read(std::string_view text, std::vector<RowCell>& cells);
  // One more row's cells after those already in cells (none added when it
  // is refused); every row's cells stay valid until reset or read.
  bool read_appending(std::string_view text, std::vector<RowCell>& cells);
  void reset() { used_ = 0; }

 private:
  bool parse_row(std::string_view text, std::vector<RowCell>& cells);
  std::string& buffer();
  std::vector<std::unique_ptr<std::string>> buffers_;
  std::size_t used_ = 0;
};
db::Value row_cell_value(const RowCell& cell);

// ---- bulk loading -------------------------------------------------------------

// Schema objects set aside while many rows load into a fresh workspace
// database. The full-text triggers index every row that a rebuild after the
// load indexes again, and each non-unique index takes the rows in its own,
// random, key order; both cost far more per row than the insert itself.
// Unique indexes stay: they decide which row an INSERT OR REPLACE keeps.
// (A fresh schema has no sqlite_stat1 rows for a drop to lose: ANALYZE of
// an empty table writes none.)
struct DeferredSchemaObject {
  std::string type, name, sql;
};
// Drops those indexes and triggers in one transaction and returns them.
Result<std::vector<DeferredSchemaObject>, BackupError> defer_bulk_load_work(db::Connection& conn);
// Makes them again from their stored SQL, indexes first, then triggers,
// each in its original order, in one transaction. The full-text index is
// the caller's to rebuild.
Result<void, BackupError> restore_bulk_load_work(db::Connection& conn,
                                                 const std::vector<DeferredSchemaObject>& objects);

// ---- import -----------------------------------------------------------------

// The check a staged import passes before the swap: PRAGMA quick_check,
// then each index's entry count against the rows it covers (the full
// integrity_check where those counts cannot be read). Its findings are an
// integrity_check_failed error naming path.
Result<void, BackupError> check_staged_database(db::Connection& conn, const std::filesystem::path& path);


struct ImportRequest {
  std::filesystem::path archive;
  std::filesystem::path destination_db;
  std::uint32_t current_schema_version = 0;
  ArchiveLimits limits;
  // The workspace the rows are for; empty keeps the archive's own id.
  std::string workspace_id{};
};

struct ImportResult {
  std::filesystem::path destinationDb;
  std::uint64_t rowCountTotal = 0;
  std::map<std::string, std::uint64_t> rowCountsPerTable;
  std::uint32_t schemaVersionAtExport = 0;
  std::uint64_t durationMs = 0;
  std::optional<std::string> workspaceRoots;
  // Tables whose loaded rows fall short of the manifest's count, by how many.
  std::map<std::string, std::uint64_t> skippedRowsPerTable;
  // Folders of the archive's roots that the workspace did not have before
  // and that the next index run will walk ("addedRoots"; the command fills
  // it once the roots are restored).
  std::vector<std::string> addedRoots;
  // The archive's own workspace id when its rows were filed under the
  // request's (not part of the command's answer).
  std::optional<std::string> refiledFrom;
};
void to_json(nlohmann::ordered_json& j, const ImportResult& r);

// Holds SNAPSHOT_LOCK throughout. The new database is built in the
// destination's folder (same volume, so the swap is a rename), checked,
// and swapped in; the previous file keeps a second name first, so a
// database is at the destination at every moment.
Result<ImportResult, BackupError> import_workspace_ndjson(const ImportRequest& req);

// Staged import databases in folder older than max_age_ms are removed.
void sweep_stale_import_stages(const std::filesystem::path& folder, std::uint64_t max_age_ms);
// Every staged import database in folder (with its -wal and -shm), when no
// snapshot, export or import runs: those left by an import that was
// killed. The workspace open calls it for its data folder.
void sweep_import_stages_if_idle(const std::filesystem::path& folder);

}  // namespace lumora::backup
