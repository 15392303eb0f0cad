/*
 * Keeps the open writes in a shared table and ties them to windows: append and take hand it a test
 * on the stored window label, so an id alone reaches nothing.
 */
#include "platform/pieced_writes.hpp"

#include "platform/transport.hpp"

namespace lumora::platform {

Result<std::string> PiecedWrites::begin(const std::filesystem::path& target, std::string path, std::string window) {
  // Comes before the temporary file is opened, so a refusal for lack of room leaves nothing on
  // disk.
  if (auto room = open_.make_room(); !room) return err(room.error());
  auto file = AtomicFileWrite::open(target);
  if (!file) return err(std::move(file).error());
  std::string id = make_token();
  if (auto added = open_.add(id, Open{std::move(file).value(), std::move(path), std::move(window)}); !added)
    return err(added.error());
  return id;
}

Status PiecedWrites::append(std::string_view id, std::string_view window, std::uint64_t offset, std::string_view bytes) {
  return open_.append(id, offset, bytes, [window](const Open& w) { return w.window == window; });
}

std::optional<PiecedWrites::Open> PiecedWrites::take(std::string_view id, std::string_view window) {
  return open_.take(id, [window](const Open& w) { return w.window == window; });
}

}  // namespace lumora::platform
