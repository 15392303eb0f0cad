/*
 * Pure checks on names and paths that work on the text alone and do not touch the disk, so
 * symbolic links are not resolved.
 */
#include "base/path_safety.hpp"

#include <algorithm>

namespace lumora {

bool is_safe_id(std::string_view id) noexcept {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-';
  });
}

bool has_control_bytes(std::string_view text) noexcept {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control bytes
    // without this cast.
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

bool is_strictly_inside(const std::filesystem::path& base, const std::filesystem::path& path) {
  if (!base.is_absolute() || !path.is_absolute()) return false;
  auto b = base.lexically_normal();
  auto p = path.lexically_normal();
  // "/a/b/" normalises with an empty last element; compare by components.
  auto bi = b.begin(), be = b.end();
  if (bi != be && std::prev(be)->empty()) --be;
  auto pi = p.begin(), pe = p.end();
  if (pi != pe && std::prev(pe)->empty()) --pe;
  // Whole components are compared: "/a/bc" is not inside "/a/b", though its text starts with it.
  for (; bi != be; ++bi, ++pi) {
    if (pi == pe || *pi != *bi) return false;
  }
  if (pi == pe) return false;  // the base itself
  for (; pi != pe; ++pi) {
    if (*pi == "..") return false;
  }
  return true;
}

}  // namespace lumora
