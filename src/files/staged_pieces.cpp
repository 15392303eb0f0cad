/*
 * Maps each id to an open staging file in a table; begin adds the entry, append feeds it, and
 * commit or drop takes it out.
 */
#include "files/staged_pieces.hpp"

#include "base/uuid.hpp"

namespace lumora::files {

namespace fs = std::filesystem;

Result<std::string> StagedPieces::begin(const fs::path& folder, std::string name) {
  // Asked before the file is created, so a refusal returns with nothing staged.
  if (auto room = open_.make_room(); !room) return err(room.error());
  auto file = StagedBytes::create(folder);
  if (!file) return err(std::move(file).error());
  std::string id = new_uuid_v4();
  if (auto added = open_.add(id, Open{std::move(file).value(), folder, std::move(name)}); !added) return err(added.error());
  return id;
}

Status StagedPieces::append(std::string_view id, std::uint64_t offset, std::string_view bytes) {
  return open_.append(id, offset, bytes);
}

Result<fs::path> StagedPieces::commit(std::string_view id) {
  // The entry leaves the table before finish runs, so an id gets one commit, even a failing one.
  auto f = open_.take(id);
  if (!f) return err("no file is being staged under that id");
  auto name = f->file.finish(f->name);
  if (!name) return err(std::move(name).error());
  return f->folder / *name;
}

bool StagedPieces::drop(std::string_view id) { return open_.take(id).has_value(); }

StagedPieces& staged_pieces() {
  static StagedPieces pieces;
  return pieces;
}

}  // namespace lumora::files
