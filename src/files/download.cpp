#include "files/download.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <sodium.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/mutex.hpp"
#include "base/open_writes.hpp"
#include "base/path_safety.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "files/http_client.hpp"
#include "files/own_names.hpp"
#include "files/scan_filters.hpp"

namespace lumora::files {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view DOWNLOAD_TARGET = "lumora_lib::file_processor_command";

std::string download_errno_text(int e) { return std::string(std::strerror(e)); }

std::uint32_t download_be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

// ---- Downloads ----------------------------------------------------------------------

namespace {

std::mutex policy_mu;
DownloadPolicy& policy_slot() {
  static auto* p = new DownloadPolicy();
  return *p;
}
DownloadPolicy current_policy() {
  std::lock_guard lock(policy_mu);
  return policy_slot();
}

// Cut to at most max bytes without splitting a UTF-8 sequence.
std::string cut_utf8(std::string s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return s;
}

constexpr std::string_view DOWNLOADER_TARGET = "lumora_lib::local_server::image_downloader";

// The stem and extension as a path's file name has them: a leading dot
// alone does not start an extension; ".." has neither.
std::optional<std::string_view> name_stem(std::string_view name) {
  if (name.empty() || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}
std::optional<std::string_view> name_extension(std::string_view name) {
  if (name.empty() || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

bool header_printable(std::string_view v) {
  for (char c : v)
    if (!(c == '\t' || (c >= ' ' && c <= '~'))) return false;
  return true;
}

std::string_view trim_blank(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// A download's file while it is written: a sibling of a fresh name of ours
// in the destination folder, renamed with RENAME_NOREPLACE onto the first
// free name (name, stem-1 ... stem-999, stem_<uuid>) that is none of
// lumora's own once whole. The final name never holds a partial file, an
// existing file is never replaced, and the sibling is removed on every
// way out but the rename.
class PartFile {
 public:
  static Result<PartFile> create(const fs::path& folder) {
    PartFile f;
    f.dfd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (f.dfd_ < 0) return err(download_errno_text(errno));
    f.part_ = "lumora-download-" + new_uuid_v4() + ".part";
    f.fd_ = ::openat(f.dfd_, f.part_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (f.fd_ < 0) {
      f.part_.clear();
      return err(download_errno_text(errno));
    }
    // Noted so that the next start removes what a killed run left.
    f.noted_ = folder / f.part_;
    note_open_write(f.noted_);
    return f;
  }
  PartFile(PartFile&& o) noexcept
      : dfd_(std::exchange(o.dfd_, -1)), fd_(std::exchange(o.fd_, -1)), part_(std::move(o.part_)),
        noted_(std::move(o.noted_)) {
    o.part_.clear();
  }
  PartFile& operator=(PartFile&&) = delete;
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (dfd_ >= 0) {
      if (!part_.empty()) {
        ::unlinkat(dfd_, part_.c_str(), 0);
        note_closed_write(noted_);
      }
      ::close(dfd_);
    }
  }

  // Empty again, for another try of the same download.
  Result<void> rewind() {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return err(download_errno_text(errno));
    return {};
  }

  // The file system's error text on failure.
  std::optional<std::string> write(std::string_view bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t w = ::write(fd_, bytes.data() + off, bytes.size() - off);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return download_errno_text(errno);
      off += static_cast<std::size_t>(w);
    }
    return std::nullopt;
  }

  // Closes the file and gives it the first free form of `given`; answers
  // the name it got.
  Result<std::string> commit(const std::string& given) {
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) return err(download_errno_text(errno));
    const std::string name = outside_file_name(sanitize_download_filename(given));
    const std::string stem(name_stem(name).value_or(name));
    const auto ext = name_extension(name);
    const std::string dot_ext = ext ? "." + std::string(*ext) : "";
    for (int n = 0; n <= 1000; ++n) {
      const std::string candidate = outside_file_name(sanitize_download_filename(
          n == 0 ? name : n <= 999 ? stem + "-" + std::to_string(n) + dot_ext : stem + "_" + new_uuid_v4() + dot_ext));
      if (::renameat2(dfd_, part_.c_str(), dfd_, candidate.c_str(), RENAME_NOREPLACE) == 0) {
        part_.clear();
        note_closed_write(noted_);
        return candidate;
      }
      if (errno != EEXIST) return err(download_errno_text(errno));
    }
    return err(download_errno_text(EEXIST));
  }

 private:
  PartFile() = default;
  int dfd_ = -1;
  int fd_ = -1;
  std::string part_;
  fs::path noted_;
};

// Bytes already in memory (a data URL, a staged file) into the folder.
Result<std::string> save_unique(const fs::path& folder, const std::string& given, std::string_view bytes) {
  auto part = PartFile::create(folder);
  if (!part) return err(std::move(part).error());
  if (auto failed = part->write(bytes)) return err(std::move(*failed));
  return part->commit(given);
}

// The scheme of a URL in lower case (ALPHA *( ALPHA / DIGIT / "+" / "-" /
// "." ) before the first ":"), or nothing when the text starts otherwise.
std::optional<std::string> url_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alpha && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return std::nullopt;
    scheme += static_cast<char>(alpha ? (c | 0x20) : c);
  }
  return scheme;
}

// The test name mapping, read at each download so a test can set and clear
// it; a malformed value maps nothing.
std::optional<PinnedName> test_pinned_name() {
  const char* v = std::getenv(TEST_RESOLVE_ENV);
  if (!v || !*v) return std::nullopt;
  auto pinned = parse_pinned_name(v);
  if (!pinned) log::warn(DOWNLOADER_TARGET, "[TEST] {} ignored: not host:port:<IPv4 loopback address>", TEST_RESOLVE_ENV);
  return pinned;
}

// One GET with the downloader's browser-like headers; the error says whether
// the body was refused after arrival or failed after the answer came (no
// retry then). The body goes to
// `sink` as it arrives, past the head's checks; `status` is the answer's,
// known once the body begins.
Result<HttpAnswer, HttpFailure> fetch(const std::string& url, const std::optional<std::string>& referer,
                                      const DownloadPolicy& policy, long& status,
                                      std::function<std::optional<std::string>(std::string_view)> sink) {
  HttpRequest req;
  req.url = url;
  // Sent in this order: Referer, Origin, User-Agent, then the rest.
  if (referer && !has_control_bytes(*referer)) {
    req.headers.push_back("Referer: " + *referer);
    if (auto parts = split_url(*referer); parts.ok()) {
      const std::string& sc = parts->scheme;
      std::string origin = "null";  // opaque: file:, data: and the like
      if ((sc == "http" || sc == "https") && !parts->host.empty()) {
        origin = sc + "://" + parts->host;
        const bool default_port = parts->port && ((sc == "http" && *parts->port == "80") || (sc == "https" && *parts->port == "443"));
        if (parts->port && !default_port) origin += ":" + *parts->port;
      }
      req.headers.push_back("Origin: " + origin);
    }
  }
  // A header line rather than the client's own option, which would put it first.
  req.headers.push_back(
      "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/120.0.0.0 Safari/537.36");
  for (const char* h : {"Accept: image/jpeg,image/png,image/gif,image/*;q=0.8", "Accept-Language: en-US,en;q=0.9",
                        "Sec-Fetch-Dest: image", "Sec-Fetch-Mode: no-cors", "Sec-Fetch-Site: cross-site"})
    req.headers.emplace_back(h);
  req.timeout_seconds = policy.timeout_seconds;
  req.max_bytes = policy.max_bytes;
  req.max_redirects = 10;
  req.pinned = test_pinned_name();
  req.on_body = std::move(sink);
  req.check_head = [max = policy.max_bytes, &status](const HttpHead& head) -> std::optional<std::string> {
    status = head.status;
    if (head.status >= 400) return std::nullopt;
    if (!head.content_type.empty()) {
      const std::string& v = head.content_type;
      if (v.rfind("image/", 0) != 0 && v.rfind("application/octet-stream", 0) != 0 &&
          v.rfind("binary/octet-stream", 0) != 0)
        return "Not an image: content-type is " + v;
    }
    if (head.content_length > 0 && static_cast<std::uint64_t>(head.content_length) > max)
      return "Image too large: " + std::to_string(head.content_length) + " bytes (max " + std::to_string(max) + ")";
    return std::nullopt;
  };
  auto r = http_get(req);
  if (!r && r.error().too_large)
    r.error().message = "Downloaded image exceeds max size: " + std::to_string(r.error().received) + " bytes";
  return r;
}

}  // namespace

void set_download_policy(DownloadPolicy policy) {
  std::lock_guard lock(policy_mu);
  policy_slot() = policy;
  set_address_policy(AddressPolicy{policy.allow_loopback});
}

DownloadPolicy download_policy() { return current_policy(); }

fs::path system_temp_dir() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t == '/' && !has_control_bytes(t)) return fs::path(t);
  return fs::path("/tmp");
}

namespace {

// This run's shared lock on the download folder, taken before its first
// file goes in and kept until the process ends.
std::mutex held_folder_mu;
int held_folder_fd = -1;
fs::path held_folder;

void hold_download_folder(const fs::path& dir) {
  std::lock_guard lock(held_folder_mu);
  if (held_folder_fd >= 0 && held_folder == dir) return;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // Waits while a starting run empties the folder.
  while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
  }
  if (held_folder_fd >= 0) ::close(held_folder_fd);
  held_folder_fd = fd;
  held_folder = dir;
}

}  // namespace

void sweep_download_folder(const fs::path& temp_root) {
  const fs::path dir = temp_root / ("lumora-drag-drop-" + std::to_string(::getuid()));
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;  // none yet
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    ::close(fd);
    return;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // No running lumora uses it: everything here was left by ended runs.
    std::size_t removed = 0;
    if (const int list_fd = ::dup(fd); list_fd >= 0) {
      if (DIR* d = ::fdopendir(list_fd)) {
        while (const dirent* e = ::readdir(d)) {
          struct stat est {};
          if (::fstatat(fd, e->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
          if (!S_ISREG(est.st_mode) && !S_ISLNK(est.st_mode)) continue;
          if (::unlinkat(fd, e->d_name, 0) == 0) ++removed;
        }
        ::closedir(d);
      } else {
        ::close(list_fd);
      }
    }
    if (removed > 0) log::info(DOWNLOAD_TARGET, "[STARTUP] removed {} file(s) ended runs left in {}", removed, dir.string());
  }
  ::close(fd);
  hold_download_folder(dir);
}

Result<fs::path> download_folder(const fs::path& temp_root) {
  const fs::path dir = temp_root / ("lumora-drag-drop-" + std::to_string(::getuid()));
  std::error_code ec;
  fs::create_directories(temp_root, ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err("Failed to create temp dir: " + download_errno_text(errno));
  // Another user could have placed a link or a folder of theirs here first.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return err("Failed to create temp dir: " + dir.string() + " is not a private folder");
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
  if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, 0700) == 0;
  ::close(fd);
  if (!ok) return err("Failed to create temp dir: " + dir.string() + " is not a private folder");
  hold_download_folder(dir);
  return dir;
}

Result<std::string> download_image(const std::string& url, const std::optional<std::string>& referer_url,
                                   const fs::path& folder) {
  const DownloadPolicy policy = current_policy();
  if (url.rfind("data:", 0) == 0) {
    auto image = decode_data_url(url, policy.max_bytes);
    if (!image) return err(std::move(image).error());
    return save_unique(folder, "image_" + new_uuid_v4() + "." + image->extension, image->bytes);
  }
  // A scheme other than http or https is named whatever its case: the URL
  // parser refuses schemes it cannot fetch before it reads the rest, so its
  // own text would say nothing about which ("DATA:" in capitals among them).
  if (auto scheme = url_scheme(url); scheme && *scheme != "http" && *scheme != "https")
    return err("Unsupported URL scheme: " + *scheme);
  auto parts = split_url(url);
  if (!parts) return err(std::move(parts).error());
  if (parts->scheme != "http" && parts->scheme != "https") return err("Unsupported URL scheme: " + parts->scheme);

  // The body goes straight to its file as it arrives; only its first bytes,
  // which tell the format, are kept in memory.
  auto part = PartFile::create(folder);
  if (!part) return err(std::move(part).error());
  constexpr std::size_t SNIFF_BYTES = 65536;
  std::string first_bytes;
  long status = 0;
  auto sink = [&](std::string_view piece) -> std::optional<std::string> {
    if (status >= 400) return std::nullopt;  // an error page: the try fails anyway
    if (first_bytes.size() < SNIFF_BYTES) first_bytes.append(piece.substr(0, SNIFF_BYTES - first_bytes.size()));
    return part->write(piece);
  };
  std::string last_error;
  std::optional<HttpAnswer> answer;
  for (int attempt = 0; attempt < 3 && !answer; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500 * attempt));
    if (auto rewound = part->rewind(); !rewound) return err(std::move(rewound).error());
    first_bytes.clear();
    status = 0;
    auto r = fetch(url, referer_url, policy, status, sink);
    if (!r) {
      if (r.error().refused) return err(std::move(r).error().message);  // refused after arrival: no retry
      // The answer came and its body failed (a stall, an early close):
      // fetching again would only wait as long again.
      if (r.error().after_head && r.error().status < 400) return err(std::move(r).error().message);
      last_error = std::move(r).error().message;
      continue;
    }
    if (r->status >= 400 && r->status <= 599) {
      last_error = "HTTP status " + std::to_string(r->status) + " for url (" + url + ")";
      continue;
    }
    answer = std::move(r).value();
  }
  if (!answer) return err(last_error);
  if (sniff_image_format(first_bytes) == std::optional<std::string_view>("avif")) return err("AVIF isn't supported yet");
  const std::string name =
      correct_image_extension(filename_from_content_disposition(answer->header("content-disposition"), url), first_bytes);
  return part->commit(name);
}

std::optional<std::string_view> sniff_image_format(std::string_view b) {
  if (b.size() < 12) return std::nullopt;
  auto u = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  if (u(0) == 0xFF && u(1) == 0xD8 && u(2) == 0xFF) return "jpg";
  if (b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "png";
  if (b.substr(0, 4) == "GIF8") return "gif";
  if (b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "webp";
  if (b.substr(0, 2) == "BM") return "bmp";
  if (b.substr(0, 4) == std::string_view("II*\0", 4) || b.substr(0, 4) == std::string_view("MM\0*", 4)) return "tiff";
  if (b.substr(4, 4) == "ftyp") {
    std::size_t box = download_be32(reinterpret_cast<const unsigned char*>(b.data()));
    box = std::min(std::max<std::size_t>(box, 12), b.size());
    const std::string_view brands = b.substr(8, box - 8);
    for (std::string_view a : {"avif", "avis", "av01"})
      if (contains(brands, a)) return "avif";
    for (std::string_view h : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"})
      if (contains(brands, h)) return "heic";
  }
  const std::string_view head = b.substr(0, 256);
  if (is_valid_utf8(head)) {
    std::size_t i = 0;
    while (i < head.size() && std::strchr(" \t\n\r\f\v", head[i]) && head[i] != '\0') ++i;
    const std::string_view rest = head.substr(i);
    if (rest.rfind("<?xml", 0) == 0 || rest.rfind("<svg", 0) == 0) return "svg";
  }
  return std::nullopt;
}

std::string sanitize_download_filename(std::string_view text) {
  // A name, never a URL: "#" and "?" belong to it ("weird #1.png"); a URL's
  // query and fragment are taken off before its last segment comes here.
  std::string name = decode_utf8_lossy(text);
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || std::strchr("\"*/:<>?\\|", c)) c = '_';
  }
  if (name.empty() || name == "." || name == "..") return "image_" + new_uuid_v4() + ".jpg";
  if (name.size() > 255) {
    auto ext = name_extension(name);
    std::string dot_ext = ext && ext->size() <= 16 ? "." + std::string(*ext) : "";
    std::string stem = name.substr(0, name.size() - dot_ext.size());
    name = cut_utf8(std::move(stem), 255 - dot_ext.size()) + dot_ext;
  }
  return name;
}

bool is_meaningful_filename(std::string_view name) {
  auto stem = name_stem(name);
  if (!stem || stem->size() < 3) return false;
  int alphabetic = 0;
  std::int32_t i = 0;
  const auto len = static_cast<std::int32_t>(std::min<std::size_t>(stem->size(), INT32_MAX));
  const auto* s = reinterpret_cast<const std::uint8_t*>(stem->data());
  while (i < len && alphabetic < 2) {
    UChar32 cp = 0;
    U8_NEXT(s, i, len, cp);
    if (cp >= 0 && u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) ++alphabetic;
  }
  return alphabetic >= 2;
}

std::string filename_from_content_disposition(const std::optional<std::string>& content_disposition,
                                              const std::string& url) {
  if (content_disposition && header_printable(*content_disposition)) {
    std::string_view rest = *content_disposition;
    for (;;) {
      const auto semi = rest.find(';');
      std::string_view piece = trim_blank(rest.substr(0, semi));
      if (piece.rfind("filename=", 0) == 0) {
        std::string_view v = piece.substr(9);
        while (!v.empty() && v.front() == '"') v.remove_prefix(1);
        while (!v.empty() && v.back() == '"') v.remove_suffix(1);
        while (!v.empty() && v.front() == '\'') v.remove_prefix(1);
        while (!v.empty() && v.back() == '\'') v.remove_suffix(1);
        if (!v.empty()) {
          std::string name = sanitize_download_filename(v);
          if (is_meaningful_filename(name)) return name;
          break;  // a poor name in the header: the URL decides
        }
      }
      if (semi == std::string_view::npos) break;
      rest = rest.substr(semi + 1);
    }
  }
  if (auto parts = split_url(url); parts.ok()) {
    std::string seg = parts->path;
    if (auto slash = seg.rfind('/'); slash != std::string::npos) seg = seg.substr(slash + 1);
    std::string decoded = percent_decode(seg);
    if (is_valid_utf8(decoded)) seg = std::move(decoded);
    if (!seg.empty() && seg.find('.') != std::string::npos) {
      std::string name = sanitize_download_filename(seg);
      if (is_meaningful_filename(name)) return name;
      if (auto ext = name_extension(name)) return sanitize_download_filename("image_" + new_uuid_v4() + "." + std::string(*ext));
    }
  }
  return "image_" + new_uuid_v4() + ".jpg";
}

std::string correct_image_extension(const std::string& name, std::string_view bytes) {
  auto format = sniff_image_format(bytes);
  if (!format) return name;
  const std::string ext = ascii_lower(name_extension(name).value_or(""));
  if (ext == "jpeg" || ext == "jpg") {
    if (*format == "jpg") return name;
  } else if (ext == *format) {
    return name;
  }
  std::string renamed = std::string(name_stem(name).value_or(name)) + "." + std::string(*format);
  log::info(DOWNLOADER_TARGET, "[IMPORT] Corrected extension: '{}' contains {} data -> '{}'", name, *format, renamed);
  return renamed;
}

Result<std::string> stage_file_bytes(const fs::path& folder, std::string_view name, std::string_view base64) {
  if (base64.size() / 4 * 3 > MAX_STAGED_FILE_BYTES + 2)
    return err("File too large to add here: more than " + std::to_string(MAX_STAGED_FILE_BYTES >> 20) + " MiB");
  auto bytes = base64_decode_string(base64);
  if (!bytes) return err("Failed to decode base64: Invalid input");
  return save_unique(folder, sanitize_download_filename(name), *bytes);
}

struct StagedBytes::Part {
  PartFile file;
  std::uint64_t size = 0;
};

Result<StagedBytes> StagedBytes::create(const fs::path& folder) {
  auto part = PartFile::create(folder);
  if (!part) return err(std::move(part).error());
  return StagedBytes(std::make_unique<Part>(Part{std::move(part).value()}));
}
StagedBytes::StagedBytes(std::unique_ptr<Part> part) : part_(std::move(part)) {}
StagedBytes::StagedBytes(StagedBytes&&) noexcept = default;
StagedBytes& StagedBytes::operator=(StagedBytes&&) noexcept = default;
StagedBytes::~StagedBytes() = default;

Status StagedBytes::append(std::string_view bytes) {
  if (auto failed = part_->file.write(bytes)) return err(std::move(*failed));
  part_->size += bytes.size();
  return {};
}
std::uint64_t StagedBytes::size() const { return part_->size; }
Result<std::string> StagedBytes::finish(std::string_view name) {
  auto done = std::move(part_);
  return done->file.commit(std::string(name));
}

Result<DataUrlImage> decode_data_url(std::string_view url, std::uint64_t max_bytes) {
  if (url.rfind("data:", 0) != 0) return err("Invalid data URL: missing comma separator");
  std::string_view rest = url.substr(5);
  auto comma = rest.find(',');
  if (comma == std::string_view::npos) return err("Invalid data URL: missing comma separator");
  std::string_view header = rest.substr(0, comma), payload = rest.substr(comma + 1);
  if (!contains(header, "base64")) return err("Only base64-encoded data URLs are supported");
  std::string mime(header.substr(0, header.find(';')));
  DataUrlImage out;
  if (mime == "image/png") out.extension = "png";
  else if (mime == "image/jpeg" || mime == "image/jpg") out.extension = "jpg";
  else if (mime == "image/gif") out.extension = "gif";
  else if (mime == "image/bmp") out.extension = "bmp";
  else if (mime == "image/webp") out.extension = "webp";
  else if (mime == "image/svg+xml") out.extension = "svg";
  else if (mime == "image/avif") return err("AVIF isn't supported yet");
  else if (mime.rfind("image/", 0) == 0) out.extension = mime.substr(6, mime.find('/', 6) - 6);
  else return err("Not an image: MIME type is " + decode_utf8_lossy(mime));
  if (payload.size() % 4 != 0) return err("Failed to decode base64: Invalid input length");
  // The decoded size follows from the length: refuse before allocating.
  std::uint64_t size = payload.size() / 4 * 3;
  if (!payload.empty() && payload.back() == '=') --size;
  if (payload.size() >= 2 && payload[payload.size() - 2] == '=') --size;
  if (size > max_bytes)
    return err("Data URL image too large: " + std::to_string(size) + " bytes (max " + std::to_string(max_bytes) + ")");
  out.bytes.assign(payload.size() / 4 * 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.bytes.data()), out.bytes.size(), payload.data(),
                        payload.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != payload.data() + payload.size())
    return err("Failed to decode base64: Invalid input");
  out.bytes.resize(len);
  if (sniff_image_format(out.bytes) == std::optional<std::string_view>("avif")) return err("AVIF isn't supported yet");
  return out;
}

}  // namespace lumora::files
