// The export-archive reader on any bytes: as a zip archive, as the gzip
// member of a table entry, or as the NDJSON lines inside one; every table
// it finds is loaded into an in-memory database. A fourth reading takes the
// bytes as one row and holds the flat row reader to the tree reader's values.
// Sources: src/backup/{ndjson_read,ndjson_format,error}.cpp, src/db/{sqlite,error}.cpp, src/base/*.cpp;
// libraries libzip, zlib, nlohmann-json, SQLite.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "backup/ndjson.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "db/sqlite.hpp"

namespace {

void le16(std::string& b, unsigned v) { b += char(v & 0xFF), b += char((v >> 8) & 0xFF); }
void le32(std::string& b, unsigned long v) { le16(b, unsigned(v & 0xFFFF)), le16(b, unsigned(v >> 16)); }

// A zip holding one stored entry.
std::string zip_of(const std::string& name, const std::string& data) {
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  std::string z;
  le32(z, 0x04034b50), le16(z, 20), le16(z, 0), le16(z, 0), le16(z, 0), le16(z, 33);
  le32(z, crc), le32(z, data.size()), le32(z, data.size()), le16(z, unsigned(name.size())), le16(z, 0);
  z += name;
  z += data;
  const std::size_t cd = z.size();
  le32(z, 0x02014b50), le16(z, 20), le16(z, 20), le16(z, 0), le16(z, 0), le16(z, 0), le16(z, 33);
  le32(z, crc), le32(z, data.size()), le32(z, data.size()), le16(z, unsigned(name.size()));
  le16(z, 0), le16(z, 0), le16(z, 0), le16(z, 0), le32(z, 0), le32(z, 0);
  z += name;
  const std::size_t cd_size = z.size() - cd;
  le32(z, 0x06054b50), le16(z, 0), le16(z, 0), le16(z, 1), le16(z, 1), le32(z, cd_size), le32(z, cd), le16(z, 0);
  return z;
}

std::string gzip_of(std::string_view text) {
  z_stream s{};
  deflateInit2(&s, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, static_cast<uLong>(text.size())) + 32, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// Whatever the flat reader takes, the tree reader must read to the same
// values (the import checks UTF-8 before either runs).
void check_flat_row(std::string_view text) {
  using namespace lumora;
  if (!is_valid_utf8(text)) return;
  backup::FlatRowReader reader;
  std::vector<backup::RowCell> cells;
  if (!reader.read(text, cells)) return;
  const auto tree = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (tree.is_discarded() || !tree.is_object()) std::abort();
  std::map<std::string, db::Value> flat;
  for (const auto& c : cells) flat[std::string(c.key)] = backup::row_cell_value(c);
  std::map<std::string, db::Value> want;
  for (const auto& [k, v] : tree.items()) want[k] = backup::ndjson_value_to_sql(v);
  if (flat != want) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora;
  static const bool quiet = [] {
    log::set_test_sink([](log::Level, std::string_view, std::string_view) {});
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string bytes;
  switch (data[0] % 4) {
    case 0: bytes = body; break;
    case 1: bytes = zip_of("t.ndjson.gz", body); break;
    case 2: bytes = zip_of("t.ndjson.gz", gzip_of(body)); break;
    default: check_flat_row(body); return 0;
  }
  backup::ArchiveLimits limits;
  limits.max_entry_inflated = 64 << 20;
  limits.max_total_inflated = 128 << 20;
  auto archive = backup::ExportArchive::open_bytes(std::move(bytes), limits);
  if (!archive) return 0;
  (void)backup::read_export_manifest(*archive);
  auto conn = db::Connection::open_in_memory();
  if (!conn || !conn->exec("CREATE TABLE t (id TEXT PRIMARY KEY, a, b NOT NULL DEFAULT 0, c BLOB)")) return 0;
  for (const auto& table : backup::list_archive_tables(*archive)) {
    if (table != "t") continue;
    (void)backup::read_ndjson_table(*archive, table + ".ndjson.gz", *conn, table);
  }
  return 0;
}
