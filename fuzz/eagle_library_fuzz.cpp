// The library readers on any text: the first byte picks the reader (0 the
// library's metadata.json, 1 an item's metadata.json, 2 tags.json through
// the library check). Nothing may crash, hang or recurse without bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "eagle_import/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora::eagle_import;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  // The guarded read hands on valid UTF-8 only.
  if (!lumora::is_valid_utf8(text)) return 0;
  switch (data[0] % 3) {
    case 0: {
      auto meta = parse_eagle_root_metadata(text);
      if (meta)
        for (const auto& f : meta->folders)
          if (f.depth > MAX_FOLDER_DEPTH) __builtin_trap();
      break;
    }
    case 1: (void)parse_eagle_item_json(text); break;
    default: (void)is_info_dir(text); break;
  }
  return 0;
}
