#include "files/staged_pieces.hpp"

#include <vector>

#include "base/uuid.hpp"

namespace lumora::files {

namespace fs = std::filesystem;

Result<std::string> StagedPieces::begin(const fs::path& folder, std::string name) {
  const auto now = std::chrono::steady_clock::now();
  std::vector<Open> dropped;  // their part files are removed outside the lock
  {
    std::lock_guard lock(mu_);
    for (auto it = open_.begin(); it != open_.end();) {
      if (now - it->second.touched >= idle_limit_) {
        dropped.push_back(std::move(it->second));
        it = open_.erase(it);
      } else {
        ++it;
      }
    }
    if (open_.size() >= MAX_OPEN) return err("too many files are being staged at once");
  }
  auto file = StagedBytes::create(folder);
  if (!file) return err(std::move(file).error());
  std::string id = new_uuid_v4();
  std::lock_guard lock(mu_);
  if (open_.size() >= MAX_OPEN) return err("too many files are being staged at once");
  open_.emplace(id, Open{std::move(file).value(), folder, std::move(name), now});
  return id;
}

Status StagedPieces::append(std::string_view id, std::uint64_t offset, std::string_view bytes) {
  // Taken out while its bytes are written, so other files go on meanwhile;
  // a failure leaves it out, which removes its part file.
  auto f = take(id);
  if (!f) return err("no file is being staged under that id");
  if (offset != f->file.size())
    return err("the piece at " + std::to_string(offset) + " does not follow the " + std::to_string(f->file.size()) +
               " bytes staged");
  if (auto a = f->file.append(bytes); !a) return a;
  f->touched = std::chrono::steady_clock::now();
  std::lock_guard lock(mu_);
  open_.emplace(std::string(id), std::move(*f));
  return {};
}

Result<fs::path> StagedPieces::commit(std::string_view id) {
  auto f = take(id);
  if (!f) return err("no file is being staged under that id");
  auto name = f->file.finish(f->name);
  if (!name) return err(std::move(name).error());
  return f->folder / *name;
}

bool StagedPieces::drop(std::string_view id) { return take(id).has_value(); }

std::optional<StagedPieces::Open> StagedPieces::take(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = open_.find(id);
  if (it == open_.end()) return std::nullopt;
  Open f = std::move(it->second);
  open_.erase(it);
  return f;
}

std::size_t StagedPieces::open_count() const {
  std::lock_guard lock(mu_);
  return open_.size();
}

StagedPieces& staged_pieces() {
  static StagedPieces pieces;
  return pieces;
}

}  // namespace lumora::files
