#include "thumbnail/layout.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_read.hpp"
#include "base/path_safety.hpp"
#include "thumbnail/raw_preview.hpp"
#include "base/utf8.hpp"

namespace lumora::thumbnail {
namespace fs = std::filesystem;

fs::path thumbnail_path(const fs::path& folder, std::string_view id) {
  if (id.size() < 4) return folder / "xx" / "xx";
  return folder / std::string(id.substr(0, 2)) / std::string(id.substr(2, 2));
}

fs::path thumbnail_file_path(const fs::path& folder, std::string_view id, std::string_view ext) {
  return thumbnail_path(folder, id) / (std::string(id) + "." + std::string(ext));
}

namespace {

bool entry_exists(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

std::optional<fs::path> find_existing_thumbnail(const fs::path& folder, std::string_view id) {
  if (!is_safe_id(id)) return std::nullopt;
  const std::string name(id);
  const fs::path shard = thumbnail_path(folder, id);
  const fs::path candidates[] = {shard / (name + ".webp"),  shard / (name + ".gif"),  folder / (name + ".jpg"),
                                 folder / (name + ".gif"), folder / (name + ".png"), folder / (name + ".webp")};
  for (const auto& c : candidates)
    if (entry_exists(c)) return c;
  return std::nullopt;
}

void remove_stale_thumbnails(const fs::path& folder, std::string_view id, std::string_view kept) {
  if (!is_safe_id(id)) return;
  const std::string name(id);
  const fs::path shard = thumbnail_path(folder, id);
  std::error_code ec;
  for (std::string_view ext : {"jpg", "gif", "png", "webp"}) {
    if (ext == kept) continue;
    const std::string file = name + "." + std::string(ext);
    fs::remove(shard / file, ec);
    fs::remove(folder / file, ec);
  }
  fs::remove(folder / (name + "." + std::string(kept)), ec);
}

std::optional<std::string> lower_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  // Not valid UTF-8 text: no extension.
  if (ext.empty() || !is_valid_utf8(ext)) return std::nullopt;
  return ascii_lower(ext);
}

bool is_raw_extension(std::string_view e) {
  if (e.size() != 3) return false;
  for (std::string_view r : {"dng", "cr2", "cr3", "nef", "arw", "orf", "rw2", "raf", "sr2", "pef"})
    if (e == r) return true;
  return false;
}

Result<CappedRead, std::error_code> read_file_capped(const fs::path& path, std::string_view lower_ext,
                                                     std::vector<std::uint8_t> buffer) {
  auto file = open_regular_file(path);
  if (!file) return Err{file.error()};
  const bool raw = is_raw_extension(lower_ext);
  CappedRead out;
  if (!raw) {
    auto bytes = read_open_file(*file, {}, std::move(buffer));
    if (!bytes) return Err{bytes.error()};
    out.bytes = std::move(bytes).value();
    return out;
  }
  const std::uint64_t n = std::min(file->size(), RAW_READ_CAP);
  auto bytes = read_open_file(*file, {.cap = n, .allow_prefix = true}, std::move(buffer));
  if (!bytes) return Err{bytes.error()};
  // The file shrank since it was opened.
  if (bytes->size() < n) return Err<std::error_code>{std::make_error_code(std::errc::io_error)};
  out.truncated = file->size() > RAW_READ_CAP;
  out.bytes = std::move(bytes).value();
  return out;
}

}  // namespace lumora::thumbnail
