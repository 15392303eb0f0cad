/*
 * Serves the review of inferred tags, descriptions and recognised text: it lists what awaits
 * review, stores the user's decision and can accept, reopen or clear it. A row is pending while
 * inferredAt is set and inferredReviewedAt is not, so the writes move rows in and out of the queue
 * by changing these two columns. Commands run their database work on the blocking pool through
 * on_workspace, except for a queue sent in parts, whose open cursor outlives the command. Reads
 * use a checked-out reader; changes go through the locked writer.
 */
#include "ai_tagging/review.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <memory>

#include "ai/tag_name.hpp"
#include "ai_tagging/aggregate.hpp"
#include "base/json_write.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "base/utf8.hpp"
#include "db/commands/helpers.hpp"
#include "db/entity_json.hpp"
#include "db/states.hpp"
#include "platform/answer_rest.hpp"
#include "platform/runtime.hpp"

namespace lumora::ai_tagging {

using json_strict::Cursor;
using json_strict::Status;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view REVIEW_LOG = "lumora_lib::ai::commands";

// A key's position here is the index that read_ai_review_save switches on, and SAVE_REQUIRED below
// runs parallel to it. A new key needs a change in all three places.
constexpr std::array<std::string_view, 5> SAVE_KEYS = {"workspaceId", "entityId", "selectedTags", "description",
                                                       "ocrText"};
constexpr std::array<bool, 5> SAVE_REQUIRED = {true, true, true, false, false};

// The single placeholder is the workspace id. It comes first in the statements built from this
// text, so it must be the first value, before those of scopes and paging.
constexpr const char* PENDING =
    "workspaceId = ? AND deletedAt IS NULL AND inferredAt IS NOT NULL AND inferredReviewedAt IS NULL";
// Used by the queue but not by the loading for "accept all", which therefore also marks pending
// rows as reviewed that hold no inferred content and never show in the queue.
constexpr const char* SOMETHING_INFERRED =
    " AND (inferredTags IS NOT NULL OR inferredDescription IS NOT NULL OR inferredOcrText IS NOT NULL)";

// A missing value is stored as SQL NULL, not as an empty text; the IS NOT NULL tests of the queue
// depend on the difference.
db::Value opt_value(const std::optional<std::string>& v) { return v ? db::Value(*v) : db::Value(); }

// Lines split at "\n" with a "\r" before it removed; no empty piece after a
// final "\n".
std::vector<std::string_view> raw_lines(std::string_view text) {
  // "a\r\n\nb\n" gives "a", "" and "b": empty lines in the middle are kept. The pieces are views
  // into the argument, which must outlive them.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

// A plain search through the list, comparing without regard to ASCII case.
bool holds_folded(const std::vector<std::string>& list, std::string_view name) {
  for (const auto& n : list)
    if (same_ascii_folded(n, name)) return true;
  return false;
}

// One UPDATE on the writer; a failure is the prefix and the error's text.
Result<void, std::string> write_one(db::WorkspaceDb& db, std::string_view prefix, std::string_view sql,
                                    const std::vector<db::Value>& values) {
  // The single statement is atomic by itself, so no transaction is opened. A WHERE that matches no
  // row is not an error: the step succeeds and so does the call.
  const auto fail = [&](const db::DbError& e) { return err(std::string(prefix) + e.display()); };
  auto w = db.lock_writer();
  if (!w) return fail(w.error());
  auto st = (**w).prepare_cached(sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(values); !b) return fail(b.error());
  if (auto s = st->step(); !s) return fail(s.error());
  return {};
}

// Holds copies of the column texts, so the rows stay valid after the statement has moved on and
// the reader is given back.
struct PendingRow {
  std::string id;
  std::optional<std::string> inferredTags, inferredTagsText;
};

// Reads every matching row into memory and gives the reader back on return, so no read is still
// open when accept_pending starts to write.
Result<std::vector<PendingRow>, db::DbError> load_pending(db::WorkspaceDb& db, const std::string& workspace_id,
                                                          const std::optional<std::vector<FolderScope>>& scopes) {
  auto f = folder_scope_sql(scopes, workspace_id);
  const std::string sql =
      std::string("SELECT id, inferredTags, inferredTagsText FROM entities WHERE ") + PENDING + f.sql;
  // Bound by position: the workspace id for PENDING, then the scope values in the order their
  // filter text expects.
  std::vector<db::Value> values{workspace_id};
  values.insert(values.end(), f.values.begin(), f.values.end());
  auto reader = db.checkout_reader();
  if (!reader) return Err<db::DbError>{reader.error()};
  auto st = (*reader)->prepare_cached(sql);
  if (!st) return Err<db::DbError>{st.error()};
  if (auto b = st->bind_all(values); !b) return Err<db::DbError>{b.error()};
  std::vector<PendingRow> rows;
  for (;;) {
    auto row = st->step();
    if (!row) return Err<db::DbError>{row.error()};
    if (!*row) break;
    auto id = st->get_text(0);
    auto tags = st->get_optional_text(1);
    auto text = st->get_optional_text(2);
    if (!id) return Err<db::DbError>{id.error()};
    if (!tags) return Err<db::DbError>{tags.error()};
    if (!text) return Err<db::DbError>{text.error()};
    PendingRow r{std::string(*id), std::nullopt, std::nullopt};
    if (*tags) r.inferredTags = std::string(**tags);
    if (*text) r.inferredTagsText = std::string(**text);
    rows.push_back(std::move(r));
  }
  return rows;
}

// One chunk in one transaction; the number of rows it changed.
Result<std::uint64_t, db::DbError> accept_pending(db::WorkspaceDb& db, std::span<const PendingRow> rows, float threshold,
                                                  const std::string& now) {
  auto w = db.lock_writer();
  if (!w) return Err<db::DbError>{w.error()};
  // Immediate mode asks for the write lock at the start, so a busy database shows up here and not
  // halfway through the rows.
  auto tx = db::Transaction::begin(**w, db::Transaction::Mode::Immediate);
  if (!tx) return Err<db::DbError>{tx.error()};
  auto st = (**w).prepare_cached(
      "UPDATE entities SET inferredTagsText = ?1, inferredReviewedAt = ?2, updatedAt = ?3 WHERE id = ?4");
  if (!st) return Err<db::DbError>{st.error()};
  std::uint64_t changed = 0;
  for (const auto& r : rows) {
    // The merged tag text is worked out from the row as it was loaded, not read again here. The
    // same time serves as review time and as update time.
    const std::vector<db::Value> values{opt_value(accepted_tags_text(r.inferredTags, r.inferredTagsText, threshold)),
                                        now, now, r.id};
    if (auto b = st->bind_all(values); !b) return Err<db::DbError>{b.error()};
    if (auto s = st->step(); !s) return Err<db::DbError>{s.error()};
    // The row may have been deleted since it was loaded. The update then changes nothing, and the
    // row is logged and left out of the count without failing the chunk.
    if ((**w).changes() > 0) ++changed;
    else log::info(REVIEW_LOG, "[AI] accept pending: {} is gone, skipped", r.id);
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the next
    // row could not be bound without this.
    if (auto rs = st->reset(); !rs) return Err<db::DbError>{rs.error()};
  }
  if (auto c = tx->commit(); !c) return Err<db::DbError>{c.error()};
  return changed;
}

// Resets the rows to the state before any inference. With inferredAt NULL they no longer match
// PENDING and leave the queue. Update and embedding removal share one transaction, so a chunk is
// never committed with an entity cleared but its old embedding still stored.
Result<std::uint64_t, db::DbError> clear_chunk(db::WorkspaceDb& db, const std::string& workspace_id,
                                               std::span<const std::string> ids, const std::string& now) {
  auto w = db.lock_writer();
  if (!w) return Err<db::DbError>{w.error()};
  auto tx = db::Transaction::begin(**w, db::Transaction::Mode::Immediate);
  if (!tx) return Err<db::DbError>{tx.error()};
  std::uint64_t matched = 0;
  for (const auto& id : ids) {
    auto up = (**w).prepare_cached(
        "UPDATE entities SET inferredTags = NULL, inferredTagsText = NULL, inferredDescription = NULL, "
        "inferredOcrText = NULL, inferredAt = NULL, inferredReviewedAt = NULL, inferredStamp = NULL, updatedAt = ?1 "
        "WHERE id = ?2 AND workspaceId = ?3");
    if (!up) return Err<db::DbError>{up.error()};
    if (auto b = up->bind_all(std::vector<db::Value>{now, id, workspace_id}); !b) return Err<db::DbError>{b.error()};
    if (auto s = up->step(); !s) return Err<db::DbError>{s.error()};
    // Adds 0 for an id that does not exist or belongs to another workspace, as the update also
    // tests workspaceId.
    matched += static_cast<std::uint64_t>((**w).changes());
    auto del = (**w).prepare_cached("DELETE FROM entity_embedding WHERE entityId = ?1");
    if (!del) return Err<db::DbError>{del.error()};
    if (auto b = del->bind_text(1, id); !b) return Err<db::DbError>{b.error()};
    if (auto s = del->step(); !s) return Err<db::DbError>{s.error()};
  }
  if (auto c = tx->commit(); !c) return Err<db::DbError>{c.error()};
  return matched;
}

}  // namespace

// The record reader calls back with the position of the key in SAVE_KEYS, and the switch fills the
// matching field. The description and the recognised text may be absent and then stay without a
// value, which save_review writes as NULL.
Result<AiReviewSave, std::string> read_ai_review_save(const nlohmann::json& v) {
  auto c = Cursor::over_value(v);
  AiReviewSave s;
  json_strict::RecordShape shape{"AiReviewSave", SAVE_KEYS, SAVE_REQUIRED, {}, true, nullptr};
  auto r = json_strict::read_record(c, shape, [&](std::size_t i, Cursor& cc) -> Status {
    switch (i) {
      case 0: return json_strict::read_string(cc, s.workspaceId);
      case 1: return json_strict::read_string(cc, s.entityId);
      case 2:
        // Starts from an empty list, so reading this field replaces the tags and does not add to
        // them.
        s.selectedTags.clear();
        return json_strict::read_sequence(cc, [&](Cursor& e) -> Status {
          std::string t;
          if (auto st = json_strict::read_string(e, t); !st) return st;
          s.selectedTags.push_back(std::move(t));
          return {};
        });
      case 3: return json_strict::read_optional_string(cc, s.description);
      default: return json_strict::read_optional_string(cc, s.ocrText);
    }
  });
  if (!r) return err(r.error());
  return s;
}

bool same_ascii_folded(std::string_view a, std::string_view b) { return ascii_iequal(a, b); }

// Names are normalized first and compared afterwards, so two spellings that normalize to the same
// tag give one line. The first one wins and the order of the selection is kept; names that
// normalize to nothing are dropped.
std::optional<std::string> selected_tags_text(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const auto& n : names) {
    std::string t = ai::normalize_tag(n);
    if (t.empty() || holds_folded(kept, t)) continue;
    kept.push_back(std::move(t));
  }
  return join_tag_lines(kept);
}

// Keeps the lines already in the tag text and adds the stored candidates that reach the threshold
// and are not there yet. With the line "cat", the candidates cat 0.9, dog 0.6 and sky 0.3 and a
// threshold of 0.5, the result is "cat" and "dog". Existing lines stay whatever their confidence.
std::optional<std::string> accepted_tags_text(const std::optional<std::string>& inferred_tags,
                                              const std::optional<std::string>& old_text, float threshold) {
  std::vector<std::string> list;
  if (old_text)
    for (auto line : raw_lines(*old_text)) {
      std::string t = ai::normalize_tag(line);
      if (!t.empty()) list.push_back(std::move(t));
    }
  if (inferred_tags) {
    auto candidates = read_stored_candidates(*inferred_tags);
    // If the stored candidates cannot be read, the result consists of the existing lines alone.
    if (candidates)
      for (const auto& c : *candidates) {
        // The negated comparison also turns everything away when the threshold is not a number,
        // since any comparison with such a value is false.
        if (std::isnan(c.c) || !(c.c >= threshold)) continue;
        if (!holds_folded(list, c.t)) list.push_back(c.t);
      }
  }
  return join_tag_lines(list);
}

namespace {

// Size of one part of a queue answer sent in parts, as the entity lists'.
constexpr std::size_t QUEUE_PART_BYTES = 256 * 1024;

// Must match the column list of the select in open_queue position by position. put_queue_row also
// picks the type by position, so inserting a key in the middle means changing all three.
constexpr std::array<std::string_view, 12> QUEUE_KEYS = {
    "id",     "kind",         "name",             "fileType",            "thumbnailExt",    "width",
    "height", "inferredTags", "inferredTagsText", "inferredDescription", "inferredOcrText", "inferredAt"};

std::string queue_failure(const db::DbError& e) { return "review queue: " + e.display(); }

// Text as the JSON writer writes it; bytes that are not UTF-8 get its
// replacement characters.
void put_queue_text(std::string_view v, std::string& out) {
  if (is_valid_utf8(v)) db::append_json_string(v, out);
  else out += json_write::dump(ordered_json(std::string(v)));
}

// One row as the object the queue answers, keys in the select's order.
Result<void, db::DbError> put_queue_row(const db::Statement& st, std::string& out) {
  out += '{';
  for (int i = 0; i < static_cast<int>(QUEUE_KEYS.size()); ++i) {
    if (i > 0) out += ',';
    out += '"';
    out += QUEUE_KEYS[static_cast<std::size_t>(i)];
    out += "\":";
    // Columns 0 and 1, id and kind, are read as required text, so a NULL there is an error.
    // Columns 5 and 6, width and height, are integers; the rest are texts that may be null.
    if (i < 2) {
      auto t = st.get_text(i);
      if (!t) return Err<db::DbError>{t.error()};
      put_queue_text(*t, out);
    } else if (i == 5 || i == 6) {
      auto v = st.get_optional_int64(i);
      if (!v) return Err<db::DbError>{v.error()};
      if (!*v) {
        out += "null";
        continue;
      }
      // The longest 64-bit value, the smallest negative one, takes 20 characters, so the
      // conversion cannot run out of room.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, **v);
      out.append(buf, r.ptr);
    } else {
      auto v = st.get_optional_text(i);
      if (!v) return Err<db::DbError>{v.error()};
      if (*v) put_queue_text(**v, out);
      else out += "null";
    }
  }
  out += '}';
  return {};
}

// A queue read in progress: the database kept open, the reader it holds and
// the statement on it (destroyed in the reverse order, statement first).
struct QueueCursor {
  // Set only when the answer is sent in parts and the cursor outlives the command. Otherwise it
  // stays empty, and the caller keeps the database open during the read.
  db::WorkspaceDbHandle keep;
  std::optional<db::WorkspaceDb::Guard> reader;
  std::optional<db::Statement> st;
  bool opened = false, any_row = false;
  // Gives the reader back as soon as the queue ends or fails, not when the last owner of the
  // cursor goes. The statement goes first because it was prepared on that reader. An empty st
  // afterwards tells queue_rows that there is nothing left.
  void close() {
    st.reset();
    reader.reset();
    keep.reset();
  }
};

// Prepares and binds the select but steps no row yet, so failures up to this point are reported
// before any text has been produced.
Result<std::shared_ptr<QueueCursor>, std::string> open_queue(db::WorkspaceDb& db, const std::string& workspace_id,
                                                             std::uint32_t limit, std::uint32_t offset,
                                                             const std::optional<std::vector<FolderScope>>& scopes) {
  auto f = folder_scope_sql(scopes, workspace_id);
  // The id settles the order of rows with the same inferredAt. Without it such rows could change
  // places between two requests, and a page could repeat or miss one.
  const std::string sql =
      std::string("SELECT id, kind, name, fileType, thumbnailExt, width, height, inferredTags, inferredTagsText, "
                  "inferredDescription, inferredOcrText, inferredAt FROM entities WHERE ") +
      PENDING + SOMETHING_INFERRED + f.sql + " ORDER BY inferredAt ASC, id ASC LIMIT ? OFFSET ?";
  std::vector<db::Value> values{workspace_id};
  values.insert(values.end(), f.values.begin(), f.values.end());
  // The limit and the offset come last because their placeholders stand at the end of the
  // statement, after those of the scopes.
  values.emplace_back(static_cast<std::int64_t>(limit));
  values.emplace_back(static_cast<std::int64_t>(offset));
  auto c = std::make_shared<QueueCursor>();
  auto reader = db.checkout_reader();
  if (!reader) return err(queue_failure(reader.error()));
  // The reader moves into the cursor before the statement is prepared on it, so both have the same
  // owner from the start.
  c->reader.emplace(std::move(reader).value());
  auto st = (**c->reader).prepare_cached(sql);
  if (!st) return err(queue_failure(st.error()));
  if (auto b = st->bind_all(values); !b) return err(queue_failure(b.error()));
  c->st.emplace(std::move(st).value());
  return c;
}

// The next part of the answer, at least QUEUE_PART_BYTES unless it ends.
platform::AnswerRest queue_rows(std::shared_ptr<QueueCursor> c) {
  // Each call appends one part to out and returns true if another call is needed, false once the
  // array is closed. All progress is kept in the cursor, so the calls can be far apart.
  return [c = std::move(c)](std::string& out) -> Result<bool, std::string> {
    // A call after the end or after a failure adds nothing and reports the end again.
    if (!c->st) return false;
    // The bracket is written by the first call only. An empty queue therefore yields "[]" from
    // that single call.
    if (!c->opened) {
      out += '[';
      c->opened = true;
    }
    const std::size_t start = out.size();
    // Measures what this call has added, not the length of out, because a caller may collect all
    // parts in one string. The size is tested before a row is written, so a part that stands one
    // byte short of 262144 still takes a whole row.
    while (out.size() - start < QUEUE_PART_BYTES) {
      auto more = c->st->step();
      if (!more) {
        c->close();
        return err(queue_failure(more.error()));
      }
      if (!*more) {
        out += ']';
        c->close();
        return false;
      }
      // The mark lives in the cursor because a part can end between two rows; the next part then
      // has to begin with the comma.
      if (c->any_row) out += ',';
      c->any_row = true;
      // The text of the unfinished row stays in out. A caller that gets this error must not take
      // out for valid JSON; review_queue_json discards it.
      if (auto w = put_queue_row(*c->st, out); !w) {
        c->close();
        return err(queue_failure(w.error()));
      }
    }
    // Also returned when the last row happened to fill the part. The next call then adds just the
    // closing bracket.
    return true;
  };
}

}  // namespace

// Runs the parts to the end into one string before returning, so the cursor needs no handle of its
// own: the database reference outlives the whole read.
Result<std::string, std::string> review_queue_json(db::WorkspaceDb& db, const std::string& workspace_id,
                                                   std::uint32_t limit, std::uint32_t offset,
                                                   const std::optional<std::vector<FolderScope>>& scopes) {
  auto c = open_queue(db, workspace_id, limit, offset, scopes);
  if (!c) return err(std::move(c).error());
  std::string out;
  if (auto whole = platform::finish_answer_rest(queue_rows(std::move(c).value()), out); !whole)
    return err(std::move(whole).error());
  return out;
}

Result<ordered_json, std::string> review_folders(db::WorkspaceDb& db, const std::string& workspace_id) {
  const auto fail = [](const db::DbError& e) { return err("review folders: " + e.display()); };
  auto reader = db.checkout_reader();
  if (!reader) return fail(reader.error());
  // Rows without a root count under the workspace id, and rows without a path under '/'. The
  // condition is that of the queue, so the counts add up to its rows as long as there are no more
  // than 500 groups. The largest groups come first, and the path orders those of equal size.
  auto st = (*reader)->prepare_cached(
      "SELECT COALESCE(rootId, ?1) AS rid, COALESCE(path, '/') AS p, COUNT(*) AS n FROM entities WHERE workspaceId = "
      "?1 AND deletedAt IS NULL AND inferredAt IS NOT NULL AND inferredReviewedAt IS NULL AND (inferredTags IS NOT "
      "NULL OR inferredDescription IS NOT NULL OR inferredOcrText IS NOT NULL) GROUP BY rid, p ORDER BY n DESC, p ASC "
      "LIMIT 500");
  if (!st) return fail(st.error());
  if (auto b = st->bind_text(1, workspace_id); !b) return fail(b.error());
  ordered_json out = ordered_json::array();
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto rid = st->get_text(0);
    if (!rid) return fail(rid.error());
    auto p = st->get_text(1);
    if (!p) return fail(p.error());
    auto n = st->get_int64(2);
    if (!n) return fail(n.error());
    ordered_json f = ordered_json::object();
    f["rootId"] = std::string(*rid);
    f["path"] = std::string(*p);
    f["count"] = *n;
    out.push_back(std::move(f));
  }
  return out;
}

// Stores the reviewed texts exactly as sent: a description or recognised text that is missing from
// the save erases the stored one. The candidates in inferredTags are left alone, so their
// confidences survive the review. Setting inferredReviewedAt takes the row out of the queue.
Result<void, std::string> save_review(db::WorkspaceDb& db, const AiReviewSave& save, const std::string& now) {
  return write_one(db, "save review: ",
                   "UPDATE entities SET inferredTagsText = ?1, inferredDescription = ?2, inferredOcrText = ?3, "
                   "inferredReviewedAt = ?4, updatedAt = ?5 WHERE id = ?6 AND workspaceId = ?7",
                   {opt_value(selected_tags_text(save.selectedTags)), opt_value(save.description),
                    opt_value(save.ocrText), now, now, save.entityId, save.workspaceId});
}

// Clears only the review mark. The texts written by save_review stay as they are and are what the
// queue shows when the row comes back.
Result<void, std::string> unreview(db::WorkspaceDb& db, const std::string& workspace_id, const std::string& entity_id,
                                   const std::string& now) {
  return write_one(db, "unreview: ",
                   "UPDATE entities SET inferredReviewedAt = NULL, updatedAt = ?1 WHERE id = ?2 AND workspaceId = ?3",
                   {now, entity_id, workspace_id});
}

// Loads all rows first and then writes them chunk by chunk, so the writer is free for others
// between two chunks. Chunks already committed stay when a later one fails, and the error does not
// tell how many rows they held. One time is used for all rows.
Result<std::uint64_t, std::string> accept_all_pending(db::WorkspaceDb& db, const std::string& workspace_id,
                                                      float threshold,
                                                      const std::optional<std::vector<FolderScope>>& scopes) {
  auto rows = load_pending(db, workspace_id, scopes);
  if (!rows) return err("load pending: " + rows.error().display());
  const std::string now = time::now_iso();
  std::uint64_t total = 0;
  const std::span<const PendingRow> all(*rows);
  for (std::size_t at = 0; at < all.size(); at += ACCEPT_CHUNK) {
    // The last chunk is cut to what is left: with one row more than ACCEPT_CHUNK, the second round
    // handles a single row.
    auto n = accept_pending(db, all.subspan(at, std::min(ACCEPT_CHUNK, all.size() - at)), threshold, now);
    if (!n) return err("accept pending: " + n.error().display());
    total += *n;
  }
  return total;
}

// Works in chunks like accept_all_pending, and here too earlier chunks stay cleared when a later
// one fails. The result counts matched updates, so an id that is listed twice counts twice.
Result<std::uint64_t, std::string> clear_inferred(db::WorkspaceDb& db, const std::string& workspace_id,
                                                  const std::vector<std::string>& ids) {
  const std::string now = time::now_iso();
  std::uint64_t total = 0;
  const std::span<const std::string> all(ids);
  for (std::size_t at = 0; at < all.size(); at += CLEAR_CHUNK) {
    auto n = clear_chunk(db, workspace_id, all.subspan(at, std::min(CLEAR_CHUNK, all.size() - at)), now);
    if (!n) return err("clear inferred: " + n.error().display());
    total += *n;
  }
  return total;
}

// Reads both tag columns, removes the tag and writes them back while holding the writer
// throughout. If the lock were released in between, another write through it could be overwritten
// with old values.
Result<void, std::string> delete_inferred_tag(db::WorkspaceDb& db, const std::string& workspace_id,
                                              const std::string& entity_id, const std::string& tag,
                                              const std::string& now) {
  const auto fail = [](const db::DbError& e) { return err("delete inferred tag: " + e.display()); };
  auto w = db.lock_writer();
  if (!w) return fail(w.error());
  auto& conn = **w;
  std::optional<std::string> tags, text;
  {
    auto st = conn.prepare_cached("SELECT inferredTags, inferredTagsText FROM entities WHERE id = ?1 AND workspaceId = ?2");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(std::vector<db::Value>{entity_id, workspace_id}); !b) return fail(b.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    // Unlike save_review and unreview, an unknown entity is an error here, because there is
    // nothing to edit.
    if (!*row)
      return fail(db::DbError::sqlite(
          db::SqliteError::condition(db::SqliteError::Kind::QueryReturnedNoRows, "Query returned no rows")));
    auto a = st->get_optional_text(0);
    if (!a) return fail(a.error());
    auto b = st->get_optional_text(1);
    if (!b) return fail(b.error());
    if (*a) tags = std::string(**a);
    if (*b) text = std::string(**b);
    (void)st->reset();  // ends the read before the write on this connection
  }
  // Compares whole names in Unicode lower case, so accented letters match in either case too. The
  // lists above are compared by ASCII case only.
  const std::string gone = unicode_lower(tag);
  if (tags) {
    auto list = read_stored_candidates(*tags);
    std::vector<StoredCandidate> kept;
    if (list)
      for (auto& c : *list)
        if (unicode_lower(c.t) != gone) kept.push_back(std::move(c));
    // An emptied list becomes NULL and not "[]", since the queue takes any value that is not NULL
    // for inferred content. A list that cannot be read leaves nothing to keep and ends as NULL as
    // well.
    tags = kept.empty() ? std::nullopt : std::optional<std::string>(stored_candidates_json(kept));
  }
  if (text) {
    std::vector<std::string> kept;
    for (auto& line : tag_lines(*text))
      if (unicode_lower(line) != gone) kept.push_back(std::move(line));
    text = join_tag_lines(kept);
  }
  // The review mark is not touched: a pending row stays pending, a reviewed one stays reviewed.
  // Only the update time moves.
  auto st = conn.prepare_cached(
      "UPDATE entities SET inferredTags = ?1, inferredTagsText = ?2, updatedAt = ?3 WHERE id = ?4 AND workspaceId = ?5");
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(std::vector<db::Value>{opt_value(tags), opt_value(text), now, entity_id, workspace_id}); !b)
    return fail(b.error());
  if (auto s = st->step(); !s) return fail(s.error());
  return {};
}

namespace {

using Scopes = std::optional<std::vector<FolderScope>>;

// Runs the body on the blocking pool and waits for it, which is why bodies may capture the
// command's arguments by reference. The job holds its own copy of the handle. A failure of the job
// itself gets the "join: " prefix, while the body's own result passes through unchanged.
template <class F>
auto on_workspace(db::WorkspaceDbState& state, F&& body) -> decltype(body(std::declval<db::WorkspaceDb&>())) {
  auto handle = db::commands::take_handle(*state.cell, db::commands::WORKSPACE_TEXTS);
  if (!handle) return err(handle.error());
  auto r = platform::run_blocking([db = *handle, &body] { return body(*db); });
  if (!r) return err("join: " + r.error());
  return std::move(*r);
}

// The queue as JSON text. When the caller sends answers in parts (the
// transport), the first part is the answer and the rest is produced while
// it is sent; the reader is then taken on this thread, which also releases
// it, as its lock must be. A failure within the first part is a failure
// answer; one after it ends the answer. Every other caller gets it whole.
Result<dispatch::RawJson, std::string> ai_get_review_queue(db::WorkspaceDbState& ws, const std::string& workspace_id,
                                                           std::uint32_t limit, std::uint32_t offset,
                                                           const Scopes& scopes) {
  if (!platform::caller_sends_answer_rest()) {
    auto whole = on_workspace(
        ws, [&](db::WorkspaceDb& db) { return review_queue_json(db, workspace_id, limit, offset, scopes); });
    if (!whole) return err(std::move(whole).error());
    return dispatch::RawJson{std::move(whole).value()};
  }
  // Has to last beyond this call when parts remain, so it is moved into the cursor once the queue
  // is open.
  auto handle = db::commands::take_handle(*ws.cell, db::commands::WORKSPACE_TEXTS);
  if (!handle) return err(std::move(handle).error());
  auto c = open_queue(**handle, workspace_id, limit, offset, scopes);
  if (!c) return err(std::move(c).error());
  (*c)->keep = std::move(handle).value();
  platform::AnswerRest rows = queue_rows(std::move(c).value());
  dispatch::RawJson first;
  auto more = rows(first.text);
  if (!more) return err(std::move(more).error());
  // If the first part already held the whole queue, nothing is left behind, and the cursor has
  // closed itself.
  if (*more) platform::leave_answer_rest(std::move(rows));
  return first;
}

Result<ordered_json, std::string> ai_get_review_folders(db::WorkspaceDbState& ws, const std::string& workspace_id) {
  return on_workspace(ws, [&](db::WorkspaceDb& db) { return review_folders(db, workspace_id); });
}

Result<void, std::string> ai_save_review(db::WorkspaceDbState& ws, const AiReviewSave& save) {
  // Taken before the work is queued, so the stored time is that of the request and not of a later
  // moment when the writer became free.
  const std::string now = time::now_iso();
  return on_workspace(ws, [&](db::WorkspaceDb& db) { return save_review(db, save, now); });
}

Result<void, std::string> ai_unreview(db::WorkspaceDbState& ws, const std::string& workspace_id,
                                      const std::string& entity_id) {
  const std::string now = time::now_iso();
  return on_workspace(ws, [&](db::WorkspaceDb& db) { return unreview(db, workspace_id, entity_id, now); });
}

Result<std::uint64_t, std::string> ai_accept_all_pending(db::WorkspaceDbState& ws, const std::string& workspace_id,
                                                         float threshold, const Scopes& scopes) {
  return on_workspace(ws, [&](db::WorkspaceDb& db) { return accept_all_pending(db, workspace_id, threshold, scopes); });
}

Result<std::uint64_t, std::string> ai_clear_inferred(db::WorkspaceDbState& ws, const std::string& workspace_id,
                                                     const std::vector<std::string>& ids) {
  // Answers before a handle is taken, so an empty list succeeds even when no workspace database
  // can be had.
  if (ids.empty()) return std::uint64_t{0};
  return on_workspace(ws, [&](db::WorkspaceDb& db) { return clear_inferred(db, workspace_id, ids); });
}

Result<void, std::string> ai_delete_inferred_tag(db::WorkspaceDbState& ws, const std::string& workspace_id,
                                                 const std::string& entity_id, const std::string& tag) {
  const std::string now = time::now_iso();
  return on_workspace(ws, [&](db::WorkspaceDb& db) { return delete_inferred_tag(db, workspace_id, entity_id, tag, now); });
}

}  // namespace

void register_review_commands(dispatch::CommandRegistry& reg) {
  using dispatch::arg;
  using dispatch::inject;
  using dispatch::Mode;
  using dispatch::opt;
  // Makes a new binder for each registration; it always comes first, as the handlers take the
  // workspace state as their first parameter.
  const auto ws = [] { return inject<db::WorkspaceDbState>("workspaceState"); };
  reg.add(Mode::Async, "ai_get_review_queue", ai_get_review_queue, ws(), arg<std::string>("workspaceId"),
          arg<std::uint32_t>("limit"), arg<std::uint32_t>("offset"), opt<std::vector<FolderScope>>("folderScopes"));
  reg.add(Mode::Async, "ai_get_review_folders", ai_get_review_folders, ws(), arg<std::string>("workspaceId"));
  reg.add(Mode::Async, "ai_save_review", ai_save_review, ws(), arg<AiReviewSave>("save"));
  reg.add(Mode::Async, "ai_unreview", ai_unreview, ws(), arg<std::string>("workspaceId"), arg<std::string>("entityId"));
  reg.add(Mode::Async, "ai_accept_all_pending", ai_accept_all_pending, ws(), arg<std::string>("workspaceId"),
          arg<float>("threshold"), opt<std::vector<FolderScope>>("folderScopes"));
  // The ids arrive under the name "entityIds", not under the name of the handler's parameter.
  reg.add(Mode::Async, "ai_clear_inferred", ai_clear_inferred, ws(), arg<std::string>("workspaceId"),
          arg<std::vector<std::string>>("entityIds"));
  reg.add(Mode::Async, "ai_delete_inferred_tag", ai_delete_inferred_tag, ws(), arg<std::string>("workspaceId"),
          arg<std::string>("entityId"), arg<std::string>("tag"));
}

}  // namespace lumora::ai_tagging
