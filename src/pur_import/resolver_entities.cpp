/*
 * Turns a picture file placed in the import folder into a database row. build_placed_pur_image
 * measures the file, build_pur_image_entity maps that record onto a file entity, and
 * insert_pur_images writes a batch of entities in one transaction. The file has to be written
 * before the first step, since its pixel size and byte count are read from disk.
 */
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "db/entity_row.hpp"
#include "db/schema.hpp"
#include "files/file_info.hpp"
#include "import_common/common.hpp"
#include "import_common/fs_ops.hpp"
#include "pur_import/resolver.hpp"

namespace lumora::pur_import {

PurPlacedImage build_placed_pur_image(const std::string& planned_name, const std::string& checksum,
                                      const std::string& planned_extension,
                                      const std::optional<std::string>& source_text, std::int64_t image_id,
                                      const std::filesystem::path& written, PurObtainedBy obtained_by) {
  PurPlacedImage p;
  const std::filesystem::path& at = import_common::long_path(written);
  const files::ImageSize size = files::open_image_for_decode(at);
  p.width = size.width;
  p.height = size.height;
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(at, ec);
  // A byte count that cannot be read is recorded as 0 and does not stop the build.
  p.sizeInBytes = ec ? 0 : static_cast<std::uint64_t>(bytes);
  const std::string last = written.filename().string();
  p.fileName = last.empty() ? planned_name : decode_utf8_lossy(last);
  const std::string ext = written.extension().string();
  // The extension on disk wins over the planned one, without its dot and in lower case: "a.JPG"
  // gives "jpg". For "a" or "a." nothing follows a dot, so the planned one is used.
  p.extension = ext.size() > 1 ? unicode_lower(decode_utf8_lossy(ext.substr(1))) : planned_extension;
  p.path = written;
  p.checksum = checksum;
  p.sourceText = source_text;
  p.imageId = image_id;
  p.obtainedBy = obtained_by;
  return p;
}

db::Entity build_pur_image_entity(const PurPlacedImage& placed, const std::string& workspace_id,
                                  const std::string& user_id, const std::string& folder_id,
                                  const std::string& folder_path, const std::string& timestamp) {
  db::Entity e = import_common::new_import_entity(new_uuid_v4(), db::EntityKind::File, timestamp);
  e.workspaceId = workspace_id;
  e.userId = user_id;
  e.parentId = folder_id;
  e.path = folder_path;
  // Only "/" becomes an empty parent path; "/Board" is stored as it is.
  e.parentPath = folder_path == "/" ? std::string() : folder_path;
  e.name = placed.fileName;
  e.nameLower = unicode_lower(placed.fileName);
  e.fileType = "image";
  e.extension = placed.extension;
  e.sizeInBytes = static_cast<std::int64_t>(placed.sizeInBytes);
  if (placed.width) e.width = static_cast<std::int64_t>(*placed.width);
  if (placed.height) e.height = static_cast<std::int64_t>(*placed.height);
  // nlohmann's object keeps keys in byte order: purChecksum, then purSource.
  nlohmann::json meta = nlohmann::json::object();
  meta["purChecksum"] = decode_utf8_lossy(placed.checksum);
  // Without a source the key is still written, with a JSON null.
  meta["purSource"] = placed.sourceText ? nlohmann::json(decode_utf8_lossy(*placed.sourceText)) : nlohmann::json();
  e.customMetadata = meta.dump();
  return e;
}

// An error on one entity returns before the commit, so no row of the batch stays. On success the
// flags stand in the order of `entities`.
Result<std::vector<bool>, db::DbError> insert_pur_images(db::WorkspaceDb& db, std::span<const db::Entity> entities) {
  auto writer = db.lock_writer();
  if (!writer) return Err{std::move(writer).error()};
  auto txn = db::Transaction::begin(**writer, db::Transaction::Mode::Immediate);
  if (!txn) return Err{std::move(txn).error()};
  std::vector<bool> inserted;
  inserted.reserve(entities.size());
  {
    auto st = (*writer)->prepare_cached(db::insert_or_ignore_entity_sql());
    if (!st) return Err{std::move(st).error()};
    for (const db::Entity& e : entities) {
      const std::vector<db::Value> values = db::entity_sql_values(e);
      if (auto b = st->bind_all(values); !b) return Err{b.error()};
      auto stepped = st->step();
      if (!stepped) return Err{std::move(stepped).error()};
      // An ignored insert changes no row, so the count is 0 and the flag false. It must be read
      // before the next step overwrites it.
      inserted.push_back((*writer)->changes() == 1);
      // SQLite refuses new bindings on a statement that was stepped and not reset.
      if (auto r = st->reset(); !r) return Err{r.error()};
    }
  }
  // A failed commit is rolled back by the transaction's destructor.
  if (auto c = txn->commit(); !c) return Err{c.error()};
  return inserted;
}

}  // namespace lumora::pur_import
