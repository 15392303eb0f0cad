// Small statement helpers shared by the link modules: bind a list of values,
// step to the end, read the changed-row count. Internal to links/.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "db/entity_json.hpp"
#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace lumora::links::detail {

template <class T>
using DbResult = Result<T, db::DbError>;

inline Err<db::DbError> db_err(db::DbError e) { return Err<db::DbError>{std::move(e)}; }

// Ids bound by one statement at most; longer lists are cut into chunks
// inside the caller's transaction (the connection allows 32766 variables).
inline constexpr std::size_t ID_CHUNK = 32000;

// Prepared (through the connection's cache when `cached`) with `values`
// bound to parameters 1..n.
DbResult<db::Statement> bound(db::Connection& c, std::string_view sql, std::span<const db::Value> values,
                              bool cached = true);
// Runs to the end; the rows changed.
DbResult<std::int64_t> run_changes(db::Connection& c, std::string_view sql, std::span<const db::Value> values,
                                   bool cached = true);
// Every row's first column as text (NULL skipped).
DbResult<std::vector<std::string>> first_texts(db::Connection& c, std::string_view sql,
                                               std::span<const db::Value> values, bool cached = true);
// The ids as one JSON array text, bound once and read with `json_each(?)`.
template <class Ids>
std::string id_list_json(const Ids& ids) {
  std::string out = "[";
  for (const auto& id : ids) {
    if (out.size() > 1) out += ',';
    db::append_json_string(id, out);
  }
  out += ']';
  return out;
}
// "?1, ?2, ..., ?n" from `first`, or "?, ?, ..." when unnumbered.
std::string placeholders(std::size_t n, bool numbered, std::size_t first = 1);
// The folder text, or "<null>" for none.
inline std::string folder_text(const std::optional<std::string>& f) { return f ? *f : std::string("<null>"); }
// A live entity's parentId; none for NULL or no live row.
DbResult<std::optional<std::string>> live_parent(db::Connection& c, const std::string& id);

}  // namespace lumora::links::detail
