// Writing JSON answers. Text that is not valid UTF-8 (file names on Linux
// can be any bytes) is written with replacement characters instead of
// making the whole answer fail.
#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumora::json_write {

std::string dump(const nlohmann::json& v);
std::string dump(const nlohmann::ordered_json& v);

// Shortest text that reads back to the same double, with a ".0" on whole
// numbers ("1.0", "1e16", "0.1").
std::string float_text(double d);

// Appends `text` quoted, escaping only what JSON requires, as dump() does;
// bytes of 0x80 and above are copied unchecked, so the caller vouches for
// UTF-8 (or goes through dump()).
void append_quoted(std::string_view text, std::string& out);

}  // namespace lumora::json_write
