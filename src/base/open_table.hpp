// Files written over several requests (a pieced write, a staged drop), each
// known by an id: a few at once, dropped once left idle past a limit. A file
// is taken out while a request works on it, so the others go on meanwhile,
// and put back only when the step succeeded: one never put back is destroyed,
// which removes what it had written.
//
// Open is movable; its member `file` has size() and append(bytes) -> Status.
// Thread-safe.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace lumora {

template <class Open>
class OpenTable {
 public:
  static constexpr std::size_t MAX_OPEN = 8;

  // `done` names what has happened to the bytes in messages ("written", "staged").
  OpenTable(std::chrono::milliseconds idle_limit, std::string done) : idle_limit_(idle_limit), done_(std::move(done)) {}

  // Drops the files idle past the limit; an error when MAX_OPEN are still open.
  Status make_room() {
    std::vector<Entry> dropped;  // destroyed outside the lock
    std::lock_guard lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = open_.begin(); it != open_.end();) {
      if (now - it->second.touched >= idle_limit_) {
        dropped.push_back(std::move(it->second));
        it = open_.erase(it);
      } else {
        ++it;
      }
    }
    if (open_.size() >= MAX_OPEN) return full();
    return {};
  }

  Status add(std::string id, Open file) {
    std::lock_guard lock(mu_);
    if (open_.size() >= MAX_OPEN) return full();
    open_.emplace(std::move(id), Entry{std::move(file), std::chrono::steady_clock::now()});
    return {};
  }

  // The file under id, out of the table; nullopt when there is none or it is
  // not `mine`.
  std::optional<Open> take(std::string_view id, const std::function<bool(const Open&)>& mine = {}) {
    std::lock_guard lock(mu_);
    auto it = open_.find(id);
    if (it == open_.end() || (mine && !mine(it->second.open))) return std::nullopt;
    Open f = std::move(it->second.open);
    open_.erase(it);
    return f;
  }

  // Adds bytes at offset, which must be where the file ends so far; any
  // failure drops the file.
  Status append(std::string_view id, std::uint64_t offset, std::string_view bytes,
                const std::function<bool(const Open&)>& mine = {}) {
    auto f = take(id, mine);
    if (!f) return err("no file is being " + done_ + " under that id");
    auto& file = f->file;
    if (offset != file.size())
      return err("the piece at " + std::to_string(offset) + " does not follow the " + std::to_string(file.size()) +
                 " bytes " + done_);
    if (auto a = file.append(bytes); !a) return a;
    std::lock_guard lock(mu_);
    open_.emplace(std::string(id), Entry{std::move(*f), std::chrono::steady_clock::now()});
    return {};
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return open_.size();
  }

 private:
  struct Entry {
    Open open;
    std::chrono::steady_clock::time_point touched;
  };
  Status full() const { return err("too many files are being " + done_ + " at once"); }

  std::chrono::milliseconds idle_limit_;
  std::string done_;
  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> open_;
};

}  // namespace lumora
