#include "thumbnail/heif_source.hpp"

#include <unistd.h>

#include <cerrno>

namespace lumora::thumbnail {
namespace {

HeifFileSource& src(void* p) { return *static_cast<HeifFileSource*>(p); }

int64_t get_position(void* user) { return int64_t(src(user).position); }

int read_bytes(void* data, size_t size, void* user) {
  auto& s = src(user);
  auto* out = static_cast<std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t k = ::pread(s.file().fd(), out + done, size - done, off_t(s.position + done));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return 1;
    done += std::size_t(k);
  }
  s.position += done;
  return 0;
}

int seek(int64_t position, void* user) {
  auto& s = src(user);
  if (position < 0 || std::uint64_t(position) > s.file().size()) return 1;
  s.position = std::uint64_t(position);
  return 0;
}

heif_reader_grow_status wait_for_file_size(int64_t target, void* user) {
  return target >= 0 && std::uint64_t(target) <= src(user).file().size() ? heif_reader_grow_status_size_reached
                                                                         : heif_reader_grow_status_size_beyond_eof;
}

const heif_reader READER = [] {
  heif_reader r{};
  r.reader_api_version = 1;
  r.get_position = get_position;
  r.read = read_bytes;
  r.seek = seek;
  r.wait_for_file_size = wait_for_file_size;
  return r;
}();

}  // namespace

Result<std::unique_ptr<HeifFileSource>> read_heif_context_from_path(heif_context* ctx,
                                                                     const std::filesystem::path& path) {
  auto file = open_regular_file(path);
  if (!file) return err(file.error().message());
  auto source = std::make_unique<HeifFileSource>(std::move(file).value());
  const heif_error e = heif_context_read_from_reader(ctx, &READER, source.get(), nullptr);
  if (e.code != heif_error_Ok) return err(e.message ? e.message : "unknown error");
  return source;
}

}  // namespace lumora::thumbnail
