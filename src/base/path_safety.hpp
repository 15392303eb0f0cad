#pragma once
// Checks for paths built from stored or received data: entity ids used as
// file names, folder names from peers, paths from the interface. One place,
// so every module refuses the same things.

#include <filesystem>
#include <string_view>

namespace lumora {

/// True when `id` can be used as one file-name component: non-empty and only
/// ASCII letters, digits, '_' and '-'. Anything else gets no file I/O.
bool is_safe_id(std::string_view id) noexcept;

/// True when `text` holds a NUL or another C0 control byte, or DEL.
bool has_control_bytes(std::string_view text) noexcept;

/// True when `path`, normalised lexically, lies strictly inside `base`
/// (also normalised): never `base` itself, never through "..". Both must be
/// absolute. Byte-exact: Linux paths are case-sensitive.
bool is_strictly_inside(const std::filesystem::path& base,
                        const std::filesystem::path& path);

/// Marks the sibling a whole-file write fills before renaming it over its
/// target (".<name>.lumora-tmp-<hex>"): never a change or an entry of its own.
inline constexpr std::string_view TEMPORARY_WRITE_MARK = ".lumora-tmp-";

inline bool is_temporary_write_name(std::string_view name) noexcept {
  return name.find(TEMPORARY_WRITE_MARK) != std::string_view::npos;
}

}  // namespace lumora
