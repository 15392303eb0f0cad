// Snapshot manifests and the database checks.
#include "backup/snapshot.hpp"

#include <sqlite3.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <array>
#include <chrono>
#include <limits>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backup/helpers.hpp"
#include "db/migrations.hpp"
#include "db/sqlite.hpp"
#include "base/json_strict.hpp"

namespace lumora::backup {

namespace fs = std::filesystem;
namespace js = json_strict;

namespace {

constexpr std::chrono::milliseconds BUSY_RETRY_DELAY{150};

std::string_view source_db_text(SourceDb s) { return s == SourceDb::Profile ? "profile" : "workspace"; }


// The position of a key here is the index parse_backup_manifest switches on, so a key that is
// added or moved needs its case changed as well. The array below goes by the same positions and
// makes all eleven keys required.
constexpr std::array<std::string_view, 11> BACKUP_MANIFEST_KEYS = {
    "schemaVersion", "sourceDb", "sourceDbByteSize", "rowCounts", "sha256", "deviceId",
    "hostname", "createdAtMs", "monotonicCounter", "appVersion", "backupFormatVersion"};
constexpr std::array<bool, 11> BACKUP_MANIFEST_REQUIRED = {true, true, true, true, true, true, true, true, true, true, true};

// Runs one check, and once more after 150 ms when it met a busy or locked database.
BackupStatus with_busy_retry(const fs::path& path, BackupStatus (*once)(const fs::path&)) {
  auto first = once(path);
  // Other errors return at once, since waiting would not cure them. The second attempt opens a
  // connection of its own and its result is final, busy or not.
  if (first || !is_busy_or_locked(first.error())) return first;
  backup_sleep(BUSY_RETRY_DELAY);
  return once(path);
}

Result<db::Connection, BackupError> open_read_only(const fs::path& path) {
  // Without the create flag a missing file is an error and no empty database appears in its place.
  // NOMUTEX turns off SQLite's own locking of the connection, so it must not be used by two
  // threads at once.
  auto conn = db::Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!conn) return Err{BackupError::from_db(conn.error())};
  return std::move(conn).value();
}

BackupStatus integrity_check_once(const fs::path& path) {
  auto conn = open_read_only(path);
  if (!conn) return Err{conn.error()};
  auto stmt = conn->prepare("PRAGMA integrity_check");
  if (!stmt) return Err{BackupError::from_db(stmt.error())};
  std::vector<std::string> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return Err{BackupError::from_db(row.error())};
    if (!*row) break;
    const unsigned char* t = sqlite3_column_text(stmt->raw(), 0);
    rows.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
  }
  // A sound database answers with the single row "ok"; anything else is a list of problems, joined
  // as "first; second". No rows at all also counts as a failure, with an empty reason.
  if (rows.size() == 1 && ascii_iequal(rows[0], "ok")) return {};
  std::string reason;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) reason += "; ";
    reason += rows[i];
  }
  return Err{BackupError::integrity_check_failed(path, std::move(reason))};
}

BackupStatus probe_once(const fs::path& path) {
  auto conn = open_read_only(path);
  if (!conn) return Err{conn.error()};
  // SQLite reads little or nothing of a file when opening it, so the probe has to run queries: the
  // first needs the header, the second walks the schema table. That is much cheaper than
  // integrity_check but says nothing about damage in the other tables.
  for (std::string_view sql : {std::string_view("PRAGMA schema_version"),
                               std::string_view("SELECT count(*) FROM sqlite_master")}) {
    auto stmt = conn->prepare(sql);
    if (!stmt) return Err{BackupError::from_db(stmt.error())};
    auto v = query_single_i64(*stmt);
    if (!v) return Err{v.error()};
  }
  return {};
}

}  // namespace

js::Status read_row_counts(js::Cursor& c, std::map<std::string, std::uint64_t>& out) {
  auto k = c.peek();
  if (!k) return Err{k.error()};
  if (*k != js::Kind::Object) return Err{c.type_error("a map")};
  if (auto s = c.begin_object(); !s) return s;
  std::string key;
  for (;;) {
    auto more = c.next_key(key);
    if (!more) return Err{more.error()};
    if (!*more) return {};
    // A repeated table name is refused rather than letting one of its counts win silently.
    if (out.count(key)) return Err{c.error(js::duplicate_field(key))};
    std::uint64_t v = 0;
    if (auto s = js::read_uint(c, std::numeric_limits<std::uint64_t>::max(), "u64", v); !s) return s;
    out.emplace(key, v);
  }
}

void to_json(nlohmann::ordered_json& j, const BackupManifest& m) {
  nlohmann::ordered_json counts = nlohmann::ordered_json::object();
  for (const auto& [k, v] : m.rowCounts) counts[k] = v;
  // An ordered object keeps the order of insertion, so the fields are written in the order of
  // BACKUP_MANIFEST_KEYS, and the row counts follow the map's sorted names.
  j = nlohmann::ordered_json::object();
  j["schemaVersion"] = m.schemaVersion;
  j["sourceDb"] = std::string(source_db_text(m.sourceDb));
  j["sourceDbByteSize"] = m.sourceDbByteSize;
  j["rowCounts"] = std::move(counts);
  j["sha256"] = m.sha256;
  j["deviceId"] = m.deviceId;
  j["hostname"] = m.hostname;
  j["createdAtMs"] = m.createdAtMs;
  j["monotonicCounter"] = m.monotonicCounter;
  j["appVersion"] = m.appVersion;
  j["backupFormatVersion"] = m.backupFormatVersion;
}

Result<BackupManifest, std::string> parse_backup_manifest(std::string_view text) {
  BackupManifest m;
  auto c = js::Cursor::over_text(text);
  const js::RecordShape shape{"BackupManifest", BACKUP_MANIFEST_KEYS, BACKUP_MANIFEST_REQUIRED, {}, true, nullptr};
  auto st = js::read_record(c, shape, [&](std::size_t i, js::Cursor& cur) -> js::Status {
    switch (i) {
      case 0: return js::read_unsigned(cur, "u32", m.schemaVersion);
      case 1: {
        auto k = cur.peek();
        if (!k) return Err{k.error()};
        if (*k != js::Kind::String) return Err{cur.type_error("variant identifier")};
        const std::string s = cur.take_string();
        // The match is exact, so these two words must stay the same as those source_db_text
        // writes, or manifests already on disk become unreadable.
        if (s == "workspace") m.sourceDb = SourceDb::Workspace;
        else if (s == "profile") m.sourceDb = SourceDb::Profile;
        else {
          static constexpr std::array<std::string_view, 2> names = {"workspace", "profile"};
          return Err{cur.error(js::unknown_variant(s, names))};
        }
        return {};
      }
      case 2: return js::read_unsigned(cur, "u64", m.sourceDbByteSize);
      case 3: return read_row_counts(cur, m.rowCounts);
      case 4: return js::read_string(cur, m.sha256);
      case 5: return js::read_string(cur, m.deviceId);
      case 6: return js::read_string(cur, m.hostname);
      case 7: return js::read_i64(cur, m.createdAtMs);
      case 8: return js::read_unsigned(cur, "u64", m.monotonicCounter);
      case 9: return js::read_string(cur, m.appVersion);
      case 10: return js::read_unsigned(cur, "u32", m.backupFormatVersion);
      default: return cur.skip();
    }
  });
  if (!st) return Err{st.error()};
  if (auto f = c.finish(); !f) return Err{f.error()};
  return m;
}

Result<BackupManifest, BackupError> read_backup_manifest(const fs::path& manifest_path) {
  auto bytes = read_file(manifest_path);
  if (!bytes) return Err{BackupError::manifest_unreadable(manifest_path, bytes.error().message())};
  // The byte order mark is dropped before the strict parser sees the text. Read and parse failures
  // end in the same error kind, which list_backups logs before skipping the pair.
  auto m = parse_backup_manifest(skip_bom(*bytes));
  if (!m) return Err{BackupError::manifest_unreadable(manifest_path, m.error())};
  return std::move(m).value();
}

BackupStatus write_backup_manifest(const fs::path& manifest_path, const BackupManifest& m) {
  nlohmann::ordered_json j = m;
  return atomic_write_json(manifest_path, j);
}

BackupStatus integrity_check(const fs::path& db_path) { return with_busy_retry(db_path, &integrity_check_once); }

BackupStatus probe_database(const fs::path& db_path) { return probe_once(db_path); }

BackupStatus probe_database_with_retry(const fs::path& db_path) { return with_busy_retry(db_path, &probe_once); }

BackupStatus checkpoint_truncate(const fs::path& db_path) {
  auto conn = db::Connection::open(db_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!conn) return Err{BackupError::from_db(conn.error())};
  if (auto stmt = conn->prepare("PRAGMA wal_checkpoint(TRUNCATE)")) (void)stmt->step();
  return {};
}

Result<std::uint64_t, BackupError> checkpoint_then_integrity_check(const fs::path& db_path) {
  (void)checkpoint_truncate(db_path);
  // The checkpoint runs first because the size below is that of the main file alone, and pages
  // still in the log would be missing from it. Its failure does not stop the check, which reads
  // through the log anyway. If the size cannot be read after a passed check, the answer is 0, not
  // an error.
  if (auto c = integrity_check(db_path); !c) return Err{c.error()};
  struct stat st{};
  if (::stat(db_path.c_str(), &st) != 0) return std::uint64_t{0};
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::string, BackupError> sha256_file_hex(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err{BackupError::io(errno)};
  // The digest context frees itself on return, but the descriptor is a plain int, so each way out
  // after the open has to close it.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    ::close(fd);
    return Err{BackupError::other("sha256: digest unavailable")};
  }
  // Reading in pieces of 1,048,576 bytes keeps memory use the same however large the database is.
  std::vector<unsigned char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      // A read interrupted by a signal before it got any data is simply repeated; treating it as
      // an error would fail the hash of a good file.
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int e = errno;
      ::close(fd);
      return Err{BackupError::io(e)};
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: the byte 0xA7 gives "a" then "7", and the 32 bytes of a SHA-256 digest give
    // 64 lowercase characters.
    hex.push_back(digits[md[i] >> 4]);
    hex.push_back(digits[md[i] & 15]);
  }
  return hex;
}

std::uint32_t current_schema_version() {
  // Worked out on the first call and kept for the life of the process; the language makes this
  // initialisation safe when threads race to it.
  static const std::uint32_t v = static_cast<std::uint32_t>(db::latest_schema_version());
  return v;
}

}  // namespace lumora::backup
