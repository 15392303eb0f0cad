#include "import_common/fs_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "base/file_read.hpp"
#include "base/uuid.hpp"

namespace lumora::import_common {

std::string GuardedFsError::text() const {
  switch (kind) {
    case Kind::TimedOut: return "timed out (drive not responding)";
    case Kind::Cancelled: return "cancelled";
    case Kind::Io: break;
  }
  return "io: " + message;
}

namespace {

constexpr std::size_t COPY_CHUNK = 1u << 20;
constexpr std::string_view WORKER_DIED = "worker thread panicked";

using CopyResult = Result<void, GuardedFsError>;

GuardedFsError io_error(std::string_view step, const std::error_code& ec) {
  return GuardedFsError::io(std::string(step) + ec.message());
}

}  // namespace

Result<bool, GuardedFsError> path_exists_guarded(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  std::promise<bool> promise;
  std::future<bool> answer = promise.get_future();
  try {
    std::thread([p = long_path(path), promise = std::move(promise)]() mutable {
      try {
        struct stat st {};
        promise.set_value(::stat(p.c_str(), &st) == 0);
      } catch (...) {
        // The broken promise tells the caller.
      }
    }).detach();
  } catch (const std::system_error&) {
    return Err{GuardedFsError::io(std::string(WORKER_DIED))};
  }
  if (answer.wait_for(limit) != std::future_status::ready) return Err{GuardedFsError{GuardedFsError::Kind::TimedOut, {}}};
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return Err{GuardedFsError::io(std::string(WORKER_DIED))};
  }
}

Result<void, GuardedFsError> create_dir_all_long(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(long_path(path), ec);
  if (ec) return Err{GuardedFsError::io(ec.message())};
  return {};
}

Result<ChunkReader, std::error_code> open_regular_source(const std::filesystem::path& path) {
  auto file = open_regular_file(path);
  if (!file) return Err{file.error()};
  auto handle = std::make_shared<FileHandle>(std::move(file).value());
  return ChunkReader([handle](std::uint8_t* buf, std::size_t size) -> Result<std::size_t, std::error_code> {
    for (;;) {
      const ssize_t n = ::read(handle->fd(), buf, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      return Err{std::error_code(errno, std::generic_category())};
    }
  });
}

namespace {

struct CopyShared {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> copied{0};
};

bool should_stop(const CopyShared& shared, const pipeline::CancelToken& cancel) {
  return shared.stop.load() || pipeline::is_cancelled(cancel);
}

Status write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err("write: " + std::error_code(errno, std::generic_category()).message());
    if (n == 0) return err("write: failed to write whole buffer");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

CopyResult copy_via_temp(const std::filesystem::path& src, const std::filesystem::path& tmp, CopyShared& shared,
                         const pipeline::CancelToken& cancel, const SourceOpener& open_source) {
  auto reader = open_source(src);
  if (!reader) return Err{io_error("open src: ", reader.error())};
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return Err{io_error("create tmp: ", std::error_code(errno, std::generic_category()))};
  std::vector<std::uint8_t> buffer(COPY_CHUNK);
  CopyResult result;
  for (;;) {
    if (should_stop(shared, cancel)) {
      result = Err{GuardedFsError{GuardedFsError::Kind::Cancelled, {}}};
      break;
    }
    auto n = (*reader)(buffer.data(), buffer.size());
    if (!n) {
      result = Err{io_error("read: ", n.error())};
      break;
    }
    if (*n == 0) break;
    if (auto w = write_all(out, buffer.data(), *n); !w) {
      result = Err{GuardedFsError::io(w.error())};
      break;
    }
    shared.copied.fetch_add(*n);
  }
  ::close(out);
  return result;
}

CopyResult copy_worker(const std::filesystem::path& src, const std::filesystem::path& tmp,
                       const std::filesystem::path& dst, CopyShared& shared, const pipeline::CancelToken& cancel,
                       const SourceOpener& open_source) {
  std::error_code ignored;
  CopyResult copied = copy_via_temp(src, tmp, shared, cancel, open_source);
  if (!copied) {
    std::filesystem::remove(tmp, ignored);
    return copied;
  }
  if (should_stop(shared, cancel)) {
    std::filesystem::remove(tmp, ignored);
    return Err{GuardedFsError{GuardedFsError::Kind::Cancelled, {}}};
  }
  std::error_code ec;
  std::filesystem::rename(tmp, dst, ec);
  if (ec) {
    std::filesystem::remove(tmp, ignored);
    return Err{io_error("rename: ", ec)};
  }
  return {};
}

}  // namespace

Result<void, GuardedFsError> copy_file_guarded(const std::filesystem::path& src, const std::filesystem::path& dst,
                                               pipeline::CancelToken cancel, std::chrono::milliseconds stall,
                                               CopyTiming timing, SourceOpener open_source) {
  const std::filesystem::path source = long_path(src);
  const std::filesystem::path target = long_path(dst);
  std::string dst_name = target.filename().string();
  if (dst_name.empty()) dst_name = "file";
  const std::filesystem::path tmp = target.parent_path() / (dst_name + "." + new_uuid_v4() + ".eagletmp");

  auto shared = std::make_shared<CopyShared>();
  std::promise<CopyResult> promise;
  std::future<CopyResult> answer = promise.get_future();
  std::thread worker;
  try {
    worker = std::thread([=, promise = std::move(promise), open_source = std::move(open_source)]() mutable {
      try {
        promise.set_value(copy_worker(source, tmp, target, *shared, cancel, open_source));
      } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
      }
    });
  } catch (const std::system_error&) {
    return Err{GuardedFsError::io("copy worker disconnected")};
  }

  auto take = [&](std::future<CopyResult>& f) -> CopyResult {
    try {
      CopyResult r = f.get();
      worker.join();
      return r;
    } catch (const std::future_error&) {
      worker.detach();
      return Err{GuardedFsError::io("copy worker disconnected")};
    }
  };

  auto last_progress = std::chrono::steady_clock::now();
  std::uint64_t last_seen = 0;
  for (;;) {
    if (answer.wait_for(timing.poll) == std::future_status::ready) return take(answer);
    if (pipeline::is_cancelled(cancel)) {
      shared->stop.store(true);
      if (answer.wait_for(timing.cancel_grace) == std::future_status::ready) return take(answer);
      worker.detach();
      return Err{GuardedFsError{GuardedFsError::Kind::Cancelled, {}}};
    }
    const std::uint64_t now_copied = shared->copied.load();
    const auto now = std::chrono::steady_clock::now();
    if (now_copied > last_seen) {
      last_seen = now_copied;
      last_progress = now;
    } else if (now - last_progress >= stall) {
      shared->stop.store(true);
      worker.detach();
      return Err{GuardedFsError{GuardedFsError::Kind::TimedOut, {}}};
    }
  }
}

}  // namespace lumora::import_common
