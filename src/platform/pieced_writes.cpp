#include "platform/pieced_writes.hpp"

#include <vector>

#include "platform/transport.hpp"

namespace lumora::platform {

Result<std::string> PiecedWrites::begin(const std::filesystem::path& target, std::string path, std::string window) {
  const auto now = std::chrono::steady_clock::now();
  std::vector<Open> dropped;  // their siblings are removed outside the lock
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
    if (open_.size() >= MAX_OPEN) return err("too many files are being written at once");
  }
  auto file = AtomicFileWrite::open(target);
  if (!file) return err(std::move(file).error());
  std::string id = make_token();
  std::lock_guard lock(mu_);
  if (open_.size() >= MAX_OPEN) return err("too many files are being written at once");
  open_.emplace(id, Open{std::move(file).value(), std::move(path), std::move(window), now});
  return id;
}

Status PiecedWrites::append(std::string_view id, std::string_view window, std::uint64_t offset, std::string_view bytes) {
  // Taken out while its bytes are written, so other writes go on meanwhile.
  auto w = take(id, window);
  if (!w) return err("no file is being written under that id");
  if (offset != w->file.size())
    return err("the piece at " + std::to_string(offset) + " does not follow the " + std::to_string(w->file.size()) +
               " bytes written");
  if (auto a = w->file.append(bytes); !a) return a;
  w->touched = std::chrono::steady_clock::now();
  std::lock_guard lock(mu_);
  open_.emplace(std::string(id), std::move(*w));
  return {};
}

std::optional<PiecedWrites::Open> PiecedWrites::take(std::string_view id, std::string_view window) {
  std::lock_guard lock(mu_);
  auto it = open_.find(id);
  if (it == open_.end() || it->second.window != window) return std::nullopt;
  Open w = std::move(it->second);
  open_.erase(it);
  return w;
}

std::size_t PiecedWrites::open_count() const {
  std::lock_guard lock(mu_);
  return open_.size();
}

}  // namespace lumora::platform
