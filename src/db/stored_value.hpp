// Tolerant reads of stored values. A value of another type than its column's
// (a blob where a name belongs, text where a width belongs), or a text that is
// no UTF-8, is read as absent: an archive of an older build or a hand edit
// then costs that row's field, never every row a statement answers. The first
// such value of each field is logged; the rest are not, so a bad column over
// a whole workspace writes one line, not one per row.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "db/sqlite.hpp"

namespace lumora::db {

// Logs the first bad stored value seen for `field` (per process).
void note_bad_stored_value(std::string_view field, std::string_view got);

// Logs the first row (per process) a list leaves out because its id or kind
// cannot be read: it has no place in any answer.
void note_unreadable_row(std::string_view why);

// The column's text, or absent for NULL and (logged) for any other type.
std::optional<std::string_view> stored_text(const Statement& st, int index, std::string_view field);
// The column's integer, or absent for NULL and (logged) for any other type.
std::optional<std::int64_t> stored_int(const Statement& st, int index, std::string_view field);

}  // namespace lumora::db
