/*
 * Finds the image rows that still need a thumbnail and puts rows back into that state. A row is
 * pending while it is a live image file whose phash is NULL or empty, so there is no separate
 * queue: filling phash takes the row out, and the two reset functions bring it back by clearing
 * phash and the values stored with it. Pages are read in id order on a reader connection, and the
 * caller passes the last id it got to fetch the next page. Resets go through the writer
 * connection. Update times are turned from RFC 3339 text into milliseconds by the parser at the
 * end.
 */
#include "pipeline/thumb_pending.hpp"

#include <algorithm>
#include <cctype>

#include "db/sqlite.hpp"
#include "thumbnail/layout.hpp"

namespace lumora::pipeline {

using db::DbError;

namespace {

constexpr const char* PENDING_FIRST_PAGE_SQL =
    "SELECT id, path, name, updatedAt, contentTags, rating, description, creator, sourceName, rootId FROM entities "
    "WHERE workspaceId = ?1 AND kind = 'file' AND fileType = 'image' AND deletedAt IS NULL AND (phash IS NULL OR "
    "phash = '') ORDER BY id ASC LIMIT ?2";
// Continues after an id instead of using an offset. Rows leave the pending set as they are hashed,
// so an offset would skip as many rows as had been finished since the last page. A row that stays
// pending is not met again in the same pass either.
constexpr const char* PENDING_NEXT_PAGE_SQL =
    "SELECT id, path, name, updatedAt, contentTags, rating, description, creator, sourceName, rootId FROM entities "
    "WHERE workspaceId = ?1 AND kind = 'file' AND fileType = 'image' AND deletedAt IS NULL AND (phash IS NULL OR "
    "phash = '') AND id > ?2 ORDER BY id ASC LIMIT ?3";
constexpr const char* PENDING_COUNT_SQL =
    "SELECT COUNT(*) FROM entities WHERE workspaceId = ?1 AND kind = 'file' AND fileType = 'image' AND deletedAt IS "
    "NULL AND (phash IS NULL OR phash = '')";
// Has no condition on phash, so rows marked 'FAILED' become pending again too. The filter
// otherwise has to match the pending queries, or rows would be cleared that no page returns.
constexpr const char* RESET_SQL =
    "UPDATE entities SET phash = NULL, visualFeatures = NULL, colorPalette = NULL, thumbnailHashed = 0 WHERE "
    "workspaceId = ?1 AND kind = 'file' AND fileType = 'image' AND deletedAt IS NULL";

bool blank(const std::optional<std::string>& v) { return !v || v->empty(); }

Result<std::optional<std::string>, DbError> opt_text(const db::Statement& st, int i) {
  auto v = st.get_optional_text(i);
  if (!v) return Err<DbError>{v.error()};
  if (!*v) return std::optional<std::string>{};
  // Makes an owned copy, because SQLite's column text does not outlive the next step or reset of
  // the statement.
  return std::optional<std::string>(std::string(**v));
}

// Only NULL-ness matters for a rating here; a value stored in another class
// still counts as set rather than failing the whole page.
Result<std::optional<std::int64_t>, DbError> opt_rating(const db::Statement& st, int i) {
  auto type = st.column_type(i);
  if (!type) return Err<DbError>{type.error()};
  switch (*type) {
    case db::ColumnType::Null: return std::optional<std::int64_t>{};
    case db::ColumnType::Integer: {
      auto v = st.get_int64(i);
      if (!v) return Err<DbError>{v.error()};
      return std::optional<std::int64_t>(*v);
    }
    case db::ColumnType::Float: {
      auto v = st.get_double(i);
      if (!v) return Err<DbError>{v.error()};
      // The fraction is dropped, so 4.5 becomes 4; the rating still counts as set.
      return std::optional<std::int64_t>(static_cast<std::int64_t>(*v));
    }
    default: return std::optional<std::int64_t>(0);
  }
}

Result<ThumbnailCandidate, DbError> read_candidate(const db::Statement& st) {
  ThumbnailCandidate c;
  std::optional<std::string> text[10];
  // The indexes follow the column order of both page queries, so a change to one SELECT must be
  // made in the other and here. Column 5, the rating, is left out because it is read by type
  // below.
  for (int i : {0, 1, 2, 3, 4, 6, 7, 8, 9}) {
    auto v = opt_text(st, i);
    if (!v) return Err<DbError>{v.error()};
    text[i] = std::move(*v);
  }
  auto rating = opt_rating(st, 5);
  if (!rating) return Err<DbError>{rating.error()};
  c.id = text[0].value_or("");
  c.path = text[1].value_or("");
  c.name = text[2].value_or("");
  // Text that does not parse yields no time but does not fail the row.
  if (text[3]) c.updatedAtMs = parse_rfc3339_ms(*text[3]);
  c.contentTags = std::move(text[4]);
  c.rating = *rating;
  c.description = std::move(text[6]);
  c.creator = std::move(text[7]);
  c.sourceName = std::move(text[8]);
  c.rootId = std::move(text[9]);
  return c;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so the leap day falls at the end of the year and the month lengths
  // before it follow one formula. January and February therefore belong to the year before.
  y -= m <= 2;
  // Division rounds toward zero, so 399 is taken off first for negative years. January of year 0
  // becomes year -1, era -1 and year 399 of that era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // For m above 2 the -3 wraps in unsigned arithmetic but still comes out as m - 3, so March is 0
  // and February 11.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days. For 1970-01-01 the year is 1969, era 4, yoe 369, doy 306
  // and doe 135080; 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

bool ThumbnailCandidate::no_user_metadata() const {
  // A rating of 0 counts as set, while an empty string counts as missing. contentTags takes no
  // part.
  return !rating && blank(description) && blank(creator) && blank(sourceName);
}

Result<std::vector<ThumbnailCandidate>, DbError> read_thumbnail_page(db::WorkspaceDb& db,
                                                                     const std::string& workspace_id,
                                                                     const std::optional<std::string>& after) {
  auto conn = db.checkout_reader();
  if (!conn) return Err<DbError>{conn.error()};
  auto st = (*conn)->prepare_cached(after ? PENDING_NEXT_PAGE_SQL : PENDING_FIRST_PAGE_SQL);
  if (!st) return Err<DbError>{st.error()};
  const auto limit = static_cast<std::int64_t>(THUMBNAIL_PAGE_SIZE);
  db::DbStatus bound = st->bind_text(1, workspace_id);
  if (bound && after) bound = st->bind_text(2, *after);
  // The limit is parameter 3 on a later page and 2 on the first, which has no id to bind. Each
  // bind runs only if the one before it succeeded, so the first error is the one returned.
  if (bound) bound = st->bind_int64(after ? 3 : 2, limit);
  if (!bound) return Err<DbError>{bound.error()};
  std::vector<ThumbnailCandidate> page;
  while (true) {
    auto row = st->step();
    if (!row) return Err<DbError>{row.error()};
    if (!*row) break;
    auto c = read_candidate(*st);
    // One unreadable row fails the whole page; no partial page is returned, so a caller cannot
    // take it for a short one.
    if (!c) return Err<DbError>{c.error()};
    page.push_back(std::move(*c));
  }
  return page;
}

Result<std::uint64_t, DbError> count_pending_thumbnails(db::WorkspaceDb& db, const std::string& workspace_id) {
  auto conn = db.checkout_reader();
  if (!conn) return Err<DbError>{conn.error()};
  auto st = (*conn)->prepare_cached(PENDING_COUNT_SQL);
  if (!st) return Err<DbError>{st.error()};
  if (auto b = st->bind_text(1, workspace_id); !b) return Err<DbError>{b.error()};
  auto row = st->step();
  if (!row) return Err<DbError>{row.error()};
  if (!*row) return std::uint64_t{0};
  auto n = st->get_int64(0);
  if (!n) return Err<DbError>{n.error()};
  return static_cast<std::uint64_t>(*n < 0 ? 0 : *n);
}

Result<std::uint64_t, DbError> reset_thumbnail_hashes(db::WorkspaceDb& db, const std::string& workspace_id) {
  auto conn = db.lock_writer();
  if (!conn) return Err<DbError>{conn.error()};
  std::int64_t changed = 0;
  {
    auto st = (*conn)->prepare_cached(RESET_SQL);
    if (!st) return Err<DbError>{st.error()};
    if (auto b = st->bind_text(1, workspace_id); !b) return Err<DbError>{b.error()};
    auto done = st->step();
    if (!done) return Err<DbError>{done.error()};
    // Read straight after the step, before another statement on this connection can replace the
    // count. SQLite counts matched rows, so rows that were already clear are included.
    changed = (*conn)->changes();
  }
  return static_cast<std::uint64_t>(changed < 0 ? 0 : changed);
}

// Works across all workspaces, unlike the other functions here. The file checks run in a first
// pass on a reader, whose scope ends before the writer is asked for, so slow disk lookups do not
// hold up writes. 'FAILED' rows are passed over because they have a mark instead of a hash.
Result<std::uint64_t, DbError> reset_rows_without_thumbnail_files(db::WorkspaceDb& db, const std::filesystem::path& thumbs) {
  std::vector<std::string> missing;
  {
    auto conn = db.checkout_reader();
    if (!conn) return Err<DbError>{conn.error()};
    auto st = (*conn)->prepare(
        "SELECT id FROM entities WHERE kind = 'file' AND fileType = 'image' AND deletedAt IS NULL AND phash IS NOT "
        "NULL AND phash != '' AND phash != 'FAILED'");
    if (!st) return Err<DbError>{st.error()};
    while (true) {
      auto row = st->step();
      if (!row) return Err<DbError>{row.error()};
      if (!*row) break;
      auto id = st->get_text(0);
      if (!id) return Err<DbError>{id.error()};
      if (!thumbnail::find_existing_thumbnail(thumbs, *id)) missing.emplace_back(*id);
    }
  }
  if (missing.empty()) return std::uint64_t{0};
  auto conn = db.lock_writer();
  if (!conn) return Err<DbError>{conn.error()};
  // Immediate takes SQLite's write lock at the start, not at the first update. All rows share one
  // commit, and an error on the way returns before it is reached.
  auto tx = db::Transaction::begin(**conn, db::Transaction::Mode::Immediate);
  if (!tx) return Err<DbError>{tx.error()};
  auto st = (*conn)->prepare(
      "UPDATE entities SET phash = NULL, visualFeatures = NULL, colorPalette = NULL, thumbnailHashed = 0 WHERE id = ?1");
  if (!st) return Err<DbError>{st.error()};
  std::uint64_t changed = 0;
  for (const auto& id : missing) {
    if (auto b = st->bind_text(1, id); !b) return Err<DbError>{b.error()};
    auto done = st->step();
    if (!done) return Err<DbError>{done.error()};
    // A row deleted since the first pass matches nothing and adds 0, so the result may be smaller
    // than the list.
    changed += static_cast<std::uint64_t>(std::max<std::int64_t>(0, (*conn)->changes()));
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the next
    // id could not be bound without this.
    if (auto r = st->reset(); !r) return Err<DbError>{r.error()};
  }
  if (auto c = tx->commit(); !c) return Err<DbError>{c.error()};
  return changed;
}

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view s) {
  std::size_t i = 0;
  // Takes exactly n digits and moves i only on success. Signs and spaces are refused, which a
  // library number parser might let through.
  auto digits = [&](std::size_t n, int& out) {
    if (i + n > s.size()) return false;
    out = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const char ch = s[i + k];
      if (ch < '0' || ch > '9') return false;
      out = out * 10 + (ch - '0');
    }
    i += n;
    return true;
  };
  auto lit = [&](char want) {
    if (i >= s.size() || s[i] != want) return false;
    ++i;
    return true;
  };
  int year, month, day, hour, minute, second;
  if (!digits(4, year) || !lit('-') || !digits(2, month) || !lit('-') || !digits(2, day)) return std::nullopt;
  if (i >= s.size() || (s[i] != 'T' && s[i] != 't' && s[i] != ' ')) return std::nullopt;
  ++i;
  if (!digits(2, hour) || !lit(':') || !digits(2, minute) || !lit(':') || !digits(2, second)) return std::nullopt;
  std::int64_t millis = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Keeps three digits and skips the rest without rounding: ".1239" gives 123. A shorter
      // fraction is filled up below, so ".5" becomes 500.
      if (i - start < 3) millis = millis * 10 + (s[i] - '0');
      ++i;
    }
    if (i == start) return std::nullopt;
    for (std::size_t k = i - start; k < 3; ++k) millis *= 10;
  }
  int offset_minutes = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    const int sign = s[i] == '-' ? -1 : 1;
    ++i;
    int oh, om;
    if (!digits(2, oh) || !lit(':') || !digits(2, om) || oh > 23 || om > 59) return std::nullopt;
    offset_minutes = sign * (oh * 60 + om);
  } else {
    // A zone is required: "2024-01-01 00:00:00" gives none, since its instant would be a guess.
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Must come before the table lookup, which uses month - 1 as its index.
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  const int month_days = DAYS[month - 1] + (month == 2 && leap(year) ? 1 : 0);
  // 60 is a leap second, kept as the next second's start.
  if (day > month_days || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The offset is subtracted to reach UTC: 1970-01-01T01:00:00+01:00 is 3600 - 3600 = 0.
  const std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - std::int64_t(offset_minutes) * 60;
  // The fraction is added even before 1970: 1969-12-31T23:59:59.5Z is -1 * 1000 + 500 = -500.
  return secs * 1000 + millis;
}

}  // namespace lumora::pipeline
