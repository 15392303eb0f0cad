#include "pur_import/commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/path_safety.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "db/commands/insert.hpp"
#include "import_common/common.hpp"
#include "import_common/fs_ops.hpp"

namespace lumora::pur_import {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

Result<void, std::error_code> write_file_long_path(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path target = import_common::long_path(path);
  const std::filesystem::path tmp =
      target.parent_path() / ("." + target.filename().string() + std::string(TEMPORARY_WRITE_MARK) + new_uuid_v4());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Err{last_error()};
  auto fail = [&](std::error_code ec) -> Result<void, std::error_code> {
    ::unlink(tmp.c_str());
    return Err{ec};
  };
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::error_code ec = n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
      ::close(fd);
      return fail(ec);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const std::error_code ec = last_error();
    ::close(fd);
    return fail(ec);
  }
  if (::close(fd) != 0) return fail(last_error());
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(last_error());
  return {};
}

Result<std::string, std::string> insert_pur_canvas_entity(db::WorkspaceDb& db, const std::string& workspace_id,
                                                          const std::string& user_id, const PurImportFolder& folder,
                                                          const std::string& file_name, std::uint64_t size_in_bytes,
                                                          const std::string& timestamp) {
  const std::string id = new_uuid_v4();
  auto failed = [](const db::DbError& e) { return err("insert canvas entity: " + e.display()); };
  auto writer = db.lock_writer();
  if (!writer) return failed(writer.error());
  auto txn = db::Transaction::begin(**writer, db::Transaction::Mode::Immediate);
  if (!txn) return failed(txn.error());
  db::Entity e = import_common::new_import_entity(id, db::EntityKind::File, timestamp);
  e.workspaceId = workspace_id;
  e.userId = user_id;
  e.parentId = folder.id;
  e.path = folder.relPath;
  e.name = file_name;
  e.fileType = "canvas";
  e.extension = std::string(CANVAS_FILE_EXTENSION.substr(1));
  e.isDir = e.isSymlink = e.isHidden = e.readonly = false;
  e.sizeInBytes = static_cast<std::int64_t>(size_in_bytes);
  if (auto s = db::commands::insert_entity(**writer, e); !s) return failed(s.error());
  // A failed commit is rolled back by the transaction's destructor.
  if (auto s = txn->commit(); !s) return failed(s.error());
  return id;
}

Result<StoredCanvas, std::string> store_pur_canvas(db::WorkspaceDb& db, const std::string& workspace_id,
                                                   const std::string& user_id,
                                                   const std::filesystem::path& workspace_root,
                                                   const PurImportFolder& folder, const std::string& board_name,
                                                   const nlohmann::json& document, const std::string& timestamp) {
  const std::string file_name = board_name + std::string(CANVAS_FILE_EXTENSION);
  const std::string rel = folder.relPath == "/" ? "/" + file_name : folder.relPath + "/" + file_name;
  const std::filesystem::path target = import_common::join_slash_path(workspace_root, rel);
  std::string text;
  try {
    text = document.dump();
  } catch (const nlohmann::json::exception& e) {
    return err(std::string("serialize canvas: ") + e.what());
  }
  if (auto w = write_file_long_path(target, text); !w) return err("write canvas: " + w.error().message());
  auto id = insert_pur_canvas_entity(db, workspace_id, user_id, folder, file_name, text.size(), timestamp);
  if (!id) return Err{std::move(id).error()};
  return StoredCanvas{file_name, std::move(id).value()};
}

}  // namespace lumora::pur_import
