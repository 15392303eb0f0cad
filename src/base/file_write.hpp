// Replacing a file so that a crash leaves either the old or the new bytes,
// never a mix: a unique temporary sibling is written, flushed, then renamed
// over the target.
#pragma once
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.hpp"

namespace lumora {

// Test seam: called with the temporary sibling once it is written and
// flushed, just before the rename (a test ends the process there).
using BeforeRenameHook = std::function<void(const std::filesystem::path& temporary)>;

// Writes `bytes` to `target` through a sibling named with
// TEMPORARY_WRITE_MARK; keeps the mode of a file it replaces. On failure the
// sibling is removed and the target is untouched; the error reads
// "<reason> (os error N)".
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             const BeforeRenameHook& before_rename = {});

}  // namespace lumora
