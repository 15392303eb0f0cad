/*
 * Names, writes and finds the audit logs and summaries that repairs keep in a backups folder
 * beside the database. Both writers build a file name from a prefix and a stamp in whole seconds,
 * and create the folder before they write. Reading goes the other way: read_latest_summary picks
 * the newest matching file by its last-write time, not by the stamp in its name, and parses it.
 * The field readers then take single values out of that object and tell an unusable value from a
 * usable one.
 */
#include "repair/audit_files.hpp"

#include <fcntl.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "backup/file_ops.hpp"
#include "backup/helpers.hpp"
#include "base/json_write.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "base/utf8.hpp"
#include "db/connection.hpp"
#include "thumbnail/layout.hpp"

namespace lumora::repair {

namespace fs = std::filesystem;

fs::path audit_backups_dir(const fs::path& folder) { return folder / thumbnail::THUMBNAIL_FOLDER_NAME / ".backups"; }

fs::path folder_of_database(const fs::path& db_path) {
  fs::path parent = db_path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Milliseconds are cut off, so 1500 gives 19700101-000001 and two calls within one second give the
// same stamp.
std::string audit_file_stamp(std::uint64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string audit_line_stamp(std::uint64_t ms) { return time::iso_from_ms(ms); }

namespace {

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

}  // namespace

// Written through the backup layer's file door, so a full or read-only
// folder can be played in tests like any other backup write.
std::optional<fs::path> write_audit_log(const AuditLog& log, const fs::path& audit_dir, std::uint64_t clock_ms,
                                        const std::vector<nlohmann::json>& lines) {
  int e = backup::FileOps::create_directories(audit_dir);
  // Reports a path that is there but is no folder as an error of its own, before the open below is
  // tried.
  if (!e && !fs::is_directory(audit_dir)) e = ENOTDIR;
  if (e) {
    log::warn(log.target, "{} cannot create backup dir {}: {} — proceeding without audit log", log.prefix,
              audit_dir.string(), errno_text(e));
    return std::nullopt;
  }
  const fs::path file = audit_dir / (std::string(log.file_prefix) + audit_file_stamp(clock_ms) + ".log");
  int fd = -1;
  // O_APPEND makes a second run with the same stamp extend the first log instead of overwriting
  // it.
  if (int oe = backup::FileOps::open(file, O_WRONLY | O_CREAT | O_APPEND, 0644, fd)) {
    log::warn(log.target, "{} open audit log failed for {}: {}", log.prefix, file.string(), errno_text(oe));
    return std::nullopt;
  }
  constexpr std::size_t BUFFER = 8192;
  std::string buffer;
  buffer.reserve(BUFFER);
  for (const auto& line : lines) {
    std::string text = json_write::dump(line);
    text.push_back('\n');
    // Flushes before a line that would not fit, so lines are not split between buffers: with 8000
    // bytes held, a 300-byte line sends the 8000 first. A single line over 8192 bytes is still
    // taken whole, since the string can grow.
    if (buffer.size() + text.size() > BUFFER && !buffer.empty()) {
      if (int we = backup::FileOps::write(fd, buffer.data(), buffer.size())) {
        log::warn(log.target, "{} audit log write failed: {} — bailing", log.prefix, errno_text(we));
        (void)backup::FileOps::close(fd);
        return std::nullopt;
      }
      buffer.clear();
    }
    buffer += text;
  }
  // Writes what the loop left over. With no lines at all nothing is written, but the file has been
  // created and its path is still returned.
  int fe = buffer.empty() ? 0 : backup::FileOps::write(fd, buffer.data(), buffer.size());
  // A close can be where a network volume reports the write it lost.
  const int ce = backup::FileOps::close(fd);
  // The write error comes first and the close error counts when the write succeeded; either one
  // means no path is returned.
  if (!fe) fe = ce;
  if (fe) {
    log::warn(log.target, "{} audit log flush failed: {}", log.prefix, errno_text(fe));
    return std::nullopt;
  }
  log::info(log.target, "{} wrote audit log {}", log.prefix, file.string());
  return file;
}

Result<void, std::string> write_summary(const fs::path& audit_dir, std::string_view file_prefix,
                                        const nlohmann::ordered_json& record) {
  // The stamp is the time of this call, while write_audit_log uses the clock its caller passes, so
  // the log and summary of one run can carry different stamps.
  const fs::path file = audit_dir / (std::string(file_prefix) + audit_file_stamp(time::now_ms()) + ".json");
  if (int e = backup::FileOps::create_directories(audit_dir)) return err(errno_text(e));
  if (auto w = backup::atomic_write_json(file, record); !w) return err(w.error().display());
  return {};
}

std::optional<fs::path> newest_file(const fs::path& folder, std::string_view prefix, std::string_view suffix) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  // An error part-way through the listing ends the search, and the best entry found so far is
  // still returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    // The length test stops prefix and suffix from sharing bytes: "abc" starts with "ab" and ends
    // with "bc", but 3 is less than 4.
    if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() < prefix.size() + suffix.size()) continue;
    std::error_code tec;
    const auto t = it->last_write_time(tec);
    // An entry whose time cannot be read is passed over rather than ending the search.
    if (tec) continue;
    if (!best || t > best_time) {
      best = folder / name;
      best_time = t;
    }
  }
  return best;
}

std::optional<nlohmann::json> read_latest_summary(const fs::path& db_path, std::string_view file_prefix) {
  const fs::path parent = db_path.parent_path();
  // A bare file name gives nothing here, unlike folder_of_database, which would answer ".".
  if (parent.empty()) return std::nullopt;
  auto file = newest_file(audit_backups_dir(parent), file_prefix, ".json");
  if (!file) return std::nullopt;
  auto bytes = backup::read_file(*file);
  if (!bytes) return std::nullopt;
  // The JSON reader would skip a byte-order mark; summaries never carry one.
  if (bytes->starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // With exceptions off, bad JSON comes back as a discarded value, which the next line turns into
  // nothing along with arrays and plain values.
  auto j = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

std::optional<std::uint64_t> summary_count(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_unsigned()) {
    // A value built in memory from a signed int is stored as signed even when it is not negative,
    // so 5 is accepted in either form. Negative numbers and fractions give nothing.
    if (it != j.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
    return std::nullopt;
  }
  return it->get<std::uint64_t>();
}

// The outer optional says whether the field is usable, the inner one whether there is a path.
// Missing or null gives a filled outer and an empty inner; a number gives an empty outer. Callers
// must test both levels.
std::optional<std::optional<std::string>> summary_path(const nlohmann::json& j) {
  auto it = j.find("auditLogPath");
  if (it == j.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::nullopt;
  return std::optional<std::string>(it->get<std::string>());
}

nlohmann::json path_or_null(const std::optional<std::string>& p) {
  return p ? nlohmann::json(*p) : nlohmann::json(nullptr);
}

}  // namespace lumora::repair
