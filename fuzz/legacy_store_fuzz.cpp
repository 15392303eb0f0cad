// The legacy JSON store reader on any bytes: the element walk (UTF-8,
// nesting, byte-order mark), the entity reader and the row conversion the
// store import and the tag-family recovery both use.
// Sources: src/legacy/json_migration_{scanner,entity}.cpp.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/log.hpp"
#include "legacy/json_migration_entity.hpp"
#include "legacy/json_migration_scanner.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    lumora::log::set_test_sink([](lumora::log::Level, std::string_view, std::string_view) {});
    return "/tmp/legacy_store_fuzz-" + std::to_string(::getpid()) + ".json";
  }();
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  auto source = lumora::legacy::StoreSource::open(path);
  if (!source) return 0;
  (void)lumora::legacy::walk_store_elements(
      **source,
      [](nlohmann::json element, std::uint64_t number) -> lumora::Result<lumora::legacy::WalkStep, std::string> {
        auto e = lumora::legacy::json_entity_from_value(std::move(element));
        if (e && !lumora::legacy::check_json_entity_kind(*e, number))
          (void)lumora::legacy::entity_row_values(std::move(*e));
        return lumora::legacy::WalkStep::Continue;
      },
      [] { return lumora::Result<void, std::string>{}; });
  return 0;
}
