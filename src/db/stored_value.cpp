/*
 * Reads columns so that a value of the wrong storage class costs one field instead of the row.
 * Both readers check the class first and report a mismatch once per field for the whole process.
 */
#include "db/stored_value.hpp"

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "base/log.hpp"

namespace lumora::db {

void note_bad_stored_value(std::string_view field, std::string_view got) {
  static std::mutex mu;
  static std::set<std::string, std::less<>> seen;
  {
    std::lock_guard lock(mu);
    if (seen.count(field)) return;
    seen.emplace(field);
  }
  log::warn("lumora_lib::db", "[DB] a stored {} value of field {} is read as absent (first of its field)", got,
            field);
}

void note_unreadable_row(std::string_view why) {
  static std::atomic<bool> logged{false};
  // exchange lets a single caller see false, so later rows stay silent even when their reason
  // differs.
  if (logged.exchange(true)) return;
  log::warn("lumora_lib::db", "[DB] a row without a readable id or kind is left out (first of them): {}", why);
}

// The view points into the statement's current row, so copy it before the next step or reset.
std::optional<std::string_view> stored_text(const Statement& st, int index, std::string_view field) {
  auto t = st.column_type(index);
  if (!t || *t == ColumnType::Null) return std::nullopt;
  if (*t != ColumnType::Text) {
    note_bad_stored_value(field, column_type_name(*t));
    return std::nullopt;
  }
  auto v = st.get_text(index);
  if (!v) return std::nullopt;
  return *v;
}

std::optional<std::int64_t> stored_int(const Statement& st, int index, std::string_view field) {
  auto t = st.column_type(index);
  if (!t || *t == ColumnType::Null) return std::nullopt;
  // A float is refused too: 3.0 reads as absent, not as 3.
  if (*t != ColumnType::Integer) {
    note_bad_stored_value(field, column_type_name(*t));
    return std::nullopt;
  }
  auto v = st.get_int64(index);
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace lumora::db
