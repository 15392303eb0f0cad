/*
 * Collapses separators in a single pass by looking at the last byte written.
 */
#include "db/path.hpp"

namespace lumora::db {

std::string normalize_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (const char ch : path) {
    const bool sep = ch == '/' || ch == '\\';
    if (!sep) {
      out += ch;
    } else if (out.empty() || out.back() != '/') {
      out += '/';
    }
  }
  // The size test keeps a lone "/".
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace lumora::db
