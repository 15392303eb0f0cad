// The strict readers of the export manifest and the snapshot manifest on any
// bytes. Sources: src/backup/{ndjson_format,snapshot}.cpp, src/base/json_strict.cpp.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backup/ndjson.hpp"
#include "backup/snapshot.hpp"
#include "base/log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    lumora::log::set_test_sink([](lumora::log::Level, std::string_view, std::string_view) {});
    return true;
  }();
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto m = lumora::backup::parse_export_manifest(text)) {
    // What the writer makes of a manifest it read must read back the same.
    auto again = lumora::backup::parse_export_manifest(lumora::backup::export_manifest_text(*m));
    if (!again || !(*again == *m)) __builtin_trap();
  }
  (void)lumora::backup::parse_backup_manifest(text);
  return 0;
}
