// The comparison form of folder paths.
//
// Text only: no file-system access, no link resolution, never made absolute.
// Backslashes become "/", runs of separators collapse to one, and a trailing
// "/" is dropped unless the whole path is "/". Case and all other bytes are
// kept, so "/Photos" and "/photos" stay different. Idempotent.
#pragma once
#include <string>
#include <string_view>

namespace lumora::db {

std::string normalize_path(std::string_view path);

}  // namespace lumora::db
