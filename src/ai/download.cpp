/*
 * Fetches a component's files into a staging folder and swaps that folder into place once each
 * file has passed its checks. begin_download claims the id and hands out a generation;
 * download_component runs under it, keeps its own record and publishes copies into the map that
 * list_downloads reads. That map and the map of cancel flags are the shared state, each behind its
 * own lock. The generation in a record keeps a superseded run from overwriting its successor.
 */
#include "ai/download.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "backup/helpers.hpp"
#include "ai/build_settings.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "files/http_client.hpp"


namespace lumora::ai {

namespace {

constexpr const char* DOWNLOAD_LOG = "lumora_lib::ai::download";

// One counter serves all components, so a later claim has a higher number whatever its id.
std::atomic<std::uint64_t>& generation_counter() {
  static std::atomic<std::uint64_t> next{1};
  return next;
}

Mutex<std::optional<DownloadSettings>>& test_settings() {
  // Allocated and never freed, so the lock stays usable while other statics are destroyed at exit.
  static auto* s = new Mutex<std::optional<DownloadSettings>>();
  return *s;
}

std::string error_text(const std::error_code& ec) { return ec.message(); }
std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// The staging and models folders are the user's own: 0700 when we make them.
std::error_code make_private_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return ec;
  // Only the last folder gets mode 0700; parents are created with default permissions. A folder
  // that already exists is accepted and keeps its mode.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  return {};
}

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  // The object owns its context, and a copy would free it a second time.
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t n) { EVP_DigestUpdate(ctx_, data, n); }
  // This finalises the context, so call it once, after the last update.
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    std::string out;
    for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", md[i]);
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// write may take fewer bytes than offered: if it takes 4 of 10, the loop goes on with the
// remaining 6. An interrupted call is repeated, and any other failure leaves its errno in error.
bool write_all(int fd, const char* data, std::size_t n, int& error) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// A mirror set in LUMORA_AI_MODELS_BASE_URL on a loopback address: its port
// is the one loopback port these downloads may reach.
std::optional<int> configured_loopback_port() {
  const char* v = std::getenv("LUMORA_AI_MODELS_BASE_URL");
  if (!v || !*v) return std::nullopt;
  auto parts = files::split_url(v);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return std::nullopt;
  const std::string host = ascii_lower(parts->host);
  if (host != "127.0.0.1" && host != "[::1]" && host != "localhost") return std::nullopt;
  const std::string port = parts->port.value_or(parts->scheme == "https" ? "443" : "80");
  // At most five characters, all digits, so stoi can neither throw nor overflow.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoi(port);
}

// The state of one run across its files. component and state are references and must outlive it,
// while record is the run's private copy, which others see only after publish.
struct DownloadRun {
  const ModelComponent& component;
  DownloadState& state;
  DownloadSettings settings;
  std::shared_ptr<std::atomic<bool>> cancel;
  DownloadProgress record;
  std::filesystem::path staging;

  void publish() { record_download_progress(state, record); }

  // The file steps for one file; a text on failure ("cancelled" included).
  std::optional<std::string> fetch(const std::string& file) {
    const auto dest = staging / file;
    const auto part = staging / (file + ".part");
    record.currentFile = file;
    publish();
    const std::string url = model_download_url(component, file);
    const std::string shown = files::redact_url(url);
    // The runtime is the one component checked against a digest; the others are checked by length
    // alone.
    const bool is_code = component.id == "runtime";
    Sha256 digest;
    int fd = -1;
    std::int64_t declared = -1;
    std::uint64_t file_bytes = 0;
    auto clock = std::chrono::steady_clock::now();

    files::HttpStreamRequest req;
    req.url = url;
    req.connect_timeout_seconds = settings.connect_timeout_seconds;
    req.low_speed_bytes = settings.stall_bytes_per_second;
    req.low_speed_seconds = settings.stall_window_seconds;
    req.loopback_port = configured_loopback_port();
    // The record's counts run on from file to file, so the comparison starts from the bytes
    // already received and not from zero.
    std::uint64_t published_bytes = record.receivedBytes;
    // At most once per interval, from a piece or from the client's idle
    // polls, so the last bytes before a stall show too.
    auto publish_if_due = [&] {
      const auto now = std::chrono::steady_clock::now();
      if (record.receivedBytes != published_bytes && now - clock >= settings.publish_every) {
        publish();
        published_bytes = record.receivedBytes;
        clock = now;
      }
    };
    req.should_stop = [&] {
      publish_if_due();
      return cancel && cancel->load();
    };
    req.on_head = [&](const files::HttpHead& head) -> std::optional<std::string> {
      if (head.status < 200 || head.status > 299)
        return fmt::format("download {}: HTTP {} {}", shown, head.status, files::status_reason(head.status));
      // A negative length means that none was announced, and declared then stays at -1.
      if (head.content_length >= 0) {
        declared = head.content_length;
        if (static_cast<std::uint64_t>(declared) > settings.max_file_bytes)
          return fmt::format("download {}: the file is larger than {} bytes", shown, settings.max_file_bytes);
        // The total grows as each file's header arrives. With files of 10 and 30 bytes it reads 10
        // during the first and 40 from the second on.
        record.totalBytes += static_cast<std::uint64_t>(declared);
        publish();
      }
      // O_NOFOLLOW makes the open fail if a symbolic link stands under the part name, and O_TRUNC
      // drops bytes left by an earlier attempt.
      fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0) return fmt::format("create {}: {}", part.string(), errno_text(errno));
      clock = std::chrono::steady_clock::now();
      return std::nullopt;
    };
    req.on_data = [&](std::string_view piece) -> std::optional<std::string> {
      file_bytes += piece.size();
      // Checked before writing, so the excess never reaches the disk: with 100 bytes declared and
      // 60 received, a piece of 50 is refused whole.
      if ((declared >= 0 && file_bytes > static_cast<std::uint64_t>(declared)) || file_bytes > settings.max_file_bytes)
        return fmt::format("stream {}: the body is longer than the server announced", shown);
      int e = 0;
      if (!write_all(fd, piece.data(), piece.size(), e)) return fmt::format("write {}: {}", part.string(), errno_text(e));
      if (is_code) digest.update(piece.data(), piece.size());
      record.receivedBytes += piece.size();
      publish_if_due();
      return std::nullopt;
    };
    auto got = files::http_get_stream(req);
    // Whatever ends the file short, its partial copy goes with it.
    auto drop_part = [&] {
      if (fd >= 0) ::close(fd);
      fd = -1;
      ::unlink(part.c_str());
    };
    if (!got) {
      const auto& f = got.error();
      drop_part();
      switch (f.kind) {
        // download_component compares against this exact text to tell a cancelled run from a
        // failed one, so both places must change together.
        case files::StreamFailureKind::Stopped: return std::string("cancelled");
        case files::StreamFailureKind::Request: return fmt::format("request {}: {}", shown, f.message);
        case files::StreamFailureKind::Stream: return fmt::format("stream {}: {}", shown, f.message);
        case files::StreamFailureKind::Refused: return f.message;
      }
    }
    // Only a known length (or the runtime's digest) tells a whole file from
    // a body cut short.
    if (!is_code && declared < 0) {
      drop_part();
      return fmt::format("download {}: the server did not announce the file's length", shown);
    }
    // A body that is too long was already refused in on_data, so a difference here means a short
    // one, such as 80 of 100 bytes.
    if (declared >= 0 && file_bytes != static_cast<std::uint64_t>(declared)) {
      drop_part();
      return fmt::format("stream {}: the body ended after {} of {} bytes", shown, file_bytes, declared);
    }
    // The body has ended: make its bytes durable before the name says so.
    if (fd >= 0 && ::fdatasync(fd) != 0) {
      // Saved first, because the close and unlink in drop_part may overwrite errno.
      const int e = errno;
      drop_part();
      return fmt::format("write {}: {}", part.string(), errno_text(e));
    }
    if (fd >= 0) ::close(fd);
    if (is_code) {
      const std::string actual = digest.hex();
      // The comparison is exact and hex() writes lower case, so the expected digest must be lower
      // case too. An empty one matches no download, and the runtime is then refused.
      if (actual != settings.runtime_sha256) {
        ::unlink(part.c_str());
        return fmt::format(
            "verify {}: the downloaded file does not match the expected tagging engine (SHA-256 {}, expected {})",
            file, actual, settings.runtime_sha256.empty() ? "none set in this build" : settings.runtime_sha256);
      }
    }
    // The file takes its final name only now, after the length, flush and digest checks, so a name
    // without ".part" in staging marks a finished file.
    if (auto moved = backup::move_into_place(part, dest); !moved) {
      ::unlink(part.c_str());
      return fmt::format("finalize {}: {}", dest.string(), error_text(moved.error()));
    }
    // Shows the file's last bytes even if the publishing interval has not passed.
    publish();
    return std::nullopt;
  }
};

// Swaps the complete staging folder with the installed one in one step, so
// the component is either the old one or the new one at every moment.
std::optional<std::string> install_staging(const std::filesystem::path& staging, const std::filesystem::path& comp) {
  struct stat st{};
  if (::lstat(comp.c_str(), &st) == 0) {
    // The exchange needs both paths to exist, hence the lstat before it and the plain rename for a
    // first install.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, comp.c_str(), RENAME_EXCHANGE) != 0)
      return fmt::format("install model {}: {}", comp.string(), errno_text(errno));
    std::error_code ec;
    std::filesystem::remove_all(staging, ec);  // now the old component
    // Only a warning, since the new component is already in place. The next download of this id
    // tries again to clear the staging folder.
    if (ec) log::warn(DOWNLOAD_LOG, "[AI] clear old model {}: {}", staging.string(), ec.message());
  } else {
    if (::rename(staging.c_str(), comp.c_str()) != 0)
      return fmt::format("install model {}: {}", comp.string(), errno_text(errno));
  }
  backup::fsync_dir_best_effort(comp.parent_path());
  return std::nullopt;
}

}  // namespace

std::string_view phase_name(DownloadPhase phase) {
  switch (phase) {
    case DownloadPhase::Downloading: return "downloading";
    case DownloadPhase::Done: return "done";
    case DownloadPhase::Error: return "error";
    case DownloadPhase::Cancelled: return "cancelled";
  }
  return "error";
}

nlohmann::ordered_json to_json(const DownloadProgress& r) {
  nlohmann::ordered_json j;
  j["componentId"] = r.componentId;
  j["phase"] = std::string(phase_name(r.phase));
  j["receivedBytes"] = r.receivedBytes;
  j["totalBytes"] = r.totalBytes;
  j["currentFile"] = r.currentFile;
  // The key is always present, with null for no error. The generation is internal and is not
  // written.
  j["error"] = r.error ? nlohmann::ordered_json(*r.error) : nlohmann::ordered_json(nullptr);
  return j;
}

// The test and the insertion happen under one lock, so two simultaneous requests cannot both claim
// the id. A record that is done, failed or cancelled is replaced by a fresh one with zero counts.
std::optional<std::uint64_t> begin_download(DownloadState& state, const std::string& id) {
  auto g = state.progress->lock();
  if (g.poisoned()) return std::nullopt;
  auto it = g->find(id);
  if (it != g->end() && it->second.phase == DownloadPhase::Downloading) return std::nullopt;
  DownloadProgress fresh;
  fresh.componentId = id;
  fresh.generation = generation_counter().fetch_add(1);
  (*g)[id] = fresh;
  return fresh.generation;
}

void record_download_progress(DownloadState& state, const DownloadProgress& record) {
  auto g = state.progress->lock();
  if (g.poisoned()) return;
  auto it = g->find(record.componentId);
  // If the record was forgotten while run 4 was working and run 5 then claimed the id, updates
  // from run 4 are dropped here. Equal generations pass, as that is a run updating itself.
  if (it != g->end() && it->second.generation > record.generation) return;
  (*g)[record.componentId] = record;
}

// Changes only a record of the same generation that is still downloading, so a finished outcome or
// a newer run is left alone. The byte counts stay as they were.
void mark_download_failed(DownloadState& state, const std::string& id, std::uint64_t generation,
                          const std::string& text) {
  auto g = state.progress->lock();
  if (g.poisoned()) return;
  auto it = g->find(id);
  if (it == g->end() || it->second.generation != generation || it->second.phase != DownloadPhase::Downloading)
    return;
  it->second.phase = DownloadPhase::Error;
  it->second.error = text;
}

void forget_download(DownloadState& state, const std::string& id) {
  // Each lock is released at the end of its statement, so the two are never held together and no
  // lock order arises.
  if (auto g = state.progress->lock(); !g.poisoned()) g->erase(id);
  if (auto g = state.cancels->lock(); !g.poisoned()) g->erase(id);
}

// Only raises a flag. The transfer ends when its should_stop callback next reads it, and an id
// without a flag is ignored.
void cancel_download(DownloadState& state, const std::string& id) {
  auto g = state.cancels->lock();
  if (g.poisoned()) return;
  if (auto it = g->find(id); it != g->end() && it->second) it->second->store(true);
}

std::vector<DownloadProgress> list_downloads(DownloadState& state) {
  // The records are copied under the lock, so the caller can render them without holding it.
  auto g = state.progress->lock();
  std::vector<DownloadProgress> out;
  if (g.poisoned()) return out;
  for (const auto& [id, r] : *g) out.push_back(r);
  return out;
}

DownloadSettings download_settings() {
  // Settings placed by a test replace the whole set, including the expected digest.
  if (auto g = test_settings().lock(); *g) return **g;
  DownloadSettings s;
  s.runtime_sha256 = built_runtime_sha256();
  return s;
}

void set_download_settings_for_tests(std::optional<DownloadSettings> settings) {
  *test_settings().lock() = std::move(settings);
}

void download_component(const ModelComponent& component, const std::filesystem::path& app_data_dir,
                        DownloadState& state, std::uint64_t generation) {
  DownloadRun run{component, state, download_settings(), std::make_shared<std::atomic<bool>>(false), {}, {}};
  // Replaces the flag of an earlier run of this id, so a cancel that was meant for that run does
  // not stop this one.
  if (auto g = state.cancels->lock(); !g.poisoned()) (*g)[component.id] = run.cancel;
  const auto comp = component_dir(app_data_dir, component.id);
  run.staging = staging_dir(app_data_dir, component.id);
  if (comp.empty() || run.staging.empty()) {
    mark_download_failed(state, component.id, generation, "create staging dir: invalid component id");
    return;
  }
  std::error_code ec;
  std::filesystem::remove_all(run.staging, ec);
  // The models folder is made first on its own. Left to the staging call, it would be created as a
  // parent, without the private mode.
  if (auto mk = make_private_dirs(models_dir(app_data_dir)); mk) {
    mark_download_failed(state, component.id, generation, "create staging dir: " + mk.message());
    return;
  }
  if (auto mk = make_private_dirs(run.staging); mk) {
    mark_download_failed(state, component.id, generation, "create staging dir: " + mk.message());
    return;
  }
  run.record.componentId = component.id;
  run.record.generation = generation;
  run.publish();

  std::optional<std::string> failure;
  for (const auto& file : component.files) {
    // The first failure ends the run. Files already fetched stay in staging, but the next run
    // clears that folder and starts from the first file, so nothing is resumed.
    failure = run.fetch(file);
    if (failure) break;
  }
  if (!failure && component.id == "embeddings") {
    // The user's own vocabulary of general tags lives beside the model files.
    const auto own = comp / "general_tags.txt";
    const auto carried = run.staging / "general_tags.txt";
    struct stat st{};
    // The copy must come before the install, which swaps out the old folder and deletes it. A
    // missing file is simply skipped, while a failed copy stops the install and keeps the old
    // component.
    if (::stat(own.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (auto copied = backup::copy_file_flushed(own, carried); !copied)
        failure = fmt::format("keep {}: {}", own.string(), copied.error().message());
    }
  }
  if (!failure) failure = install_staging(run.staging, comp);

  if (!failure) {
    run.record.phase = DownloadPhase::Done;
    run.record.error.reset();
  } else if (*failure == "cancelled") {
    run.record.phase = DownloadPhase::Cancelled;
  } else {
    run.record.phase = DownloadPhase::Error;
    run.record.error = *failure;
    log::error(DOWNLOAD_LOG, "[AI] download {} failed: {}", component.id, *failure);
  }
  run.publish();
  if (failure) mark_download_failed(state, component.id, generation, *failure);
}

Status remove_component_files(const std::filesystem::path& app_data_dir, const std::string& id) {
  const auto comp = component_dir(app_data_dir, id);
  const auto staging = staging_dir(app_data_dir, id);
  // Both paths come from the same id check, so this one test covers staging as well.
  if (comp.empty()) return err("remove: invalid component id");
  std::error_code ec;
  struct stat st{};
  // lstat also finds a dangling symbolic link, which remove_all then deletes without touching a
  // target.
  if (::lstat(comp.c_str(), &st) == 0) {
    std::filesystem::remove_all(comp, ec);
    if (ec) return err(fmt::format("remove {}: {}", comp.string(), ec.message()));
  }
  // Leftover staging files do not count as an installed component, so an error here is not
  // reported.
  std::filesystem::remove_all(staging, ec);
  return {};
}

Result<std::string> sha256_of_fd(int fd) {
  Sha256 digest;
  std::vector<char> buf(1 << 20);
  off_t offset = 0;
  for (;;) {
    // pread takes its own offset, so the whole file is hashed wherever the descriptor's position
    // stands, and that position is not moved. The caller keeps ownership of fd.
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    if (n == 0) break;
    digest.update(buf.data(), static_cast<std::size_t>(n));
    offset += n;
  }
  return digest.hex();
}

}  // namespace lumora::ai
