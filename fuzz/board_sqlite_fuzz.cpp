// The board database reader on any bytes: the page scan, the schema walk,
// a whole-blob read of every scanned cell, and the scene every way.
#include <cstddef>
#include <cstdint>
#include <span>

#include "pur_import/scene.hpp"
#include "pur_import/sqlite.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto db = lumora::pur_import::locate_sqlite_database(std::span<const std::uint8_t>(data, size));
  if (!db) return 0;
  const auto rows = lumora::pur_import::scan_sqlite_table_rows(*db);
  for (const auto& row : rows)
    for (std::size_t c = 0; c < row.values.size() && c < 4; ++c)
      (void)lumora::pur_import::read_sqlite_blob_column(*db, row.cellOffset, c);
  (void)lumora::pur_import::build_pur_scene(rows);
  // The import's way: picture bytes left in the file, pages let go.
  (void)lumora::pur_import::build_pur_scene(std::span<const std::uint8_t>(data, size), [] {});
  if (auto tables = lumora::pur_import::read_sqlite_tables(*db)) {
    if (auto scene = lumora::pur_import::build_pur_scene_by_name(*tables))
      for (const auto& [id, image] : scene->images)
        (void)lumora::pur_import::read_sqlite_blob_column(*db, image.cellOffset, image.dataColumn);
  }
  return 0;
}
