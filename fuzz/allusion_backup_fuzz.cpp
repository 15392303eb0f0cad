// The backup reader on any text, as the import reads it and as the peek
// does: nothing may crash, hang or recurse without bound, and both must
// accept and refuse the same texts with the same words.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "allusion_import/reader.hpp"
#include "allusion_import/tags.hpp"
#include "base/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora::allusion_import;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The guarded read hands on valid UTF-8 only.
  if (!lumora::is_valid_utf8(text)) return 0;
  auto full = parse_allusion_backup(text);
  auto peek = parse_allusion_backup(text, /*counts_only=*/true);
  if (full.ok() != peek.ok()) __builtin_trap();
  if (!full) {
    if (full.error() != peek.error()) __builtin_trap();
    return 0;
  }
  if (full->fileRowCount != peek->fileRowCount || full->tags.size() != peek->tags.size()) __builtin_trap();
  if (full->files.size() + full->rowErrors.size() != full->fileRowCount) __builtin_trap();
  AllusionTagById by_id;
  (void)allusion_tag_order(full->tags, by_id);
  for (const auto& t : full->tags) (void)allusion_tag_colors(t.color);
  return 0;
}
