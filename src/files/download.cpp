#include "files/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <sodium.h>

#include "base/log.hpp"
#include "base/mutex.hpp"
#include "base/path_safety.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "files/http_client.hpp"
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

// Keeps the name one safe component: no separators, no reserved characters,
// no control bytes, at most 255 bytes (the extension kept when it fits).
std::string clean_file_name(std::string name) {
  name = decode_utf8_lossy(name);
  if (auto q = name.find('?'); q != std::string::npos) name.resize(q);
  if (auto h = name.find('#'); h != std::string::npos) name.resize(h);
  std::string out;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    if (std::strchr("\"*/:<>?\\|", c)) out.push_back('_');
    else out.push_back(c);
  }
  if (out.empty() || out == "." || out == "..") out = "image_" + new_uuid_v4() + ".jpg";
  if (out.size() > 255) {
    auto dot = out.rfind('.');
    std::string ext = dot != std::string::npos && out.size() - dot <= 16 ? out.substr(dot) : "";
    out = cut_utf8(out.substr(0, out.size() - ext.size()), 255 - ext.size()) + ext;
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string name_from_url(const std::string& path_part) {
  std::string seg = path_part;
  if (auto q = seg.find_first_of("?#"); q != std::string::npos) seg.resize(q);
  if (auto slash = seg.rfind('/'); slash != std::string::npos) seg = seg.substr(slash + 1);
  std::string decoded = percent_decode(seg);
  if (is_valid_utf8(decoded)) seg = decoded;
  if (!seg.empty() && seg.find('.') != std::string::npos) return clean_file_name(seg);
  return "image_" + new_uuid_v4() + ".jpg";
}

bool sniffs_avif(std::string_view b) {
  if (b.size() < 12 || b.substr(4, 4) != "ftyp") return false;
  std::size_t box = download_be32(reinterpret_cast<const unsigned char*>(b.data()));
  box = std::min(std::max<std::size_t>(box, 12), b.size());
  std::string_view brands = b.substr(8, box - 8);
  return brands.find("avif") != std::string_view::npos || brands.find("avis") != std::string_view::npos ||
         brands.find("av01") != std::string_view::npos;
}

// Creates the file exclusively under the first free name and writes it.
Result<std::string> save_unique(const fs::path& folder, const std::string& name, std::string_view bytes) {
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return err(download_errno_text(errno));
  std::string stem = name, ext;
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  int fd = -1;
  std::string chosen;
  for (int n = 0; n <= 1000 && fd < 0; ++n) {
    chosen = n == 0 ? name : n <= 999 ? stem + "-" + std::to_string(n) + ext : stem + "_" + new_uuid_v4() + ext;
    chosen = clean_file_name(chosen);
    fd = ::openat(dfd, chosen.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
      int e = errno;
      ::close(dfd);
      return err(download_errno_text(e));
    }
  }
  ::close(dfd);
  if (fd < 0) return err(download_errno_text(EEXIST));
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      int e = errno;
      ::close(fd);
      return err(download_errno_text(e));
    }
    off += static_cast<std::size_t>(w);
  }
  if (::close(fd) != 0) return err(download_errno_text(errno));
  return chosen;
}

Result<std::string> save_data_url(const std::string& url, const fs::path& folder, std::uint64_t max_bytes) {
  std::string rest = url.substr(5);
  auto comma = rest.find(',');
  if (comma == std::string::npos) return err("Invalid data URL: missing comma separator");
  std::string header = rest.substr(0, comma), payload = rest.substr(comma + 1);
  if (header.find("base64") == std::string::npos) return err("Only base64-encoded data URLs are supported");
  std::string mime = header.substr(0, header.find(';'));
  std::string ext;
  if (mime == "image/png") ext = "png";
  else if (mime == "image/jpeg" || mime == "image/jpg") ext = "jpg";
  else if (mime == "image/gif") ext = "gif";
  else if (mime == "image/bmp") ext = "bmp";
  else if (mime == "image/webp") ext = "webp";
  else if (mime == "image/svg+xml") ext = "svg";
  else if (mime == "image/avif") return err("AVIF isn't supported yet");
  else if (mime.rfind("image/", 0) == 0) ext = mime.substr(6, mime.find('/', 6) - 6);
  else return err("Not an image: MIME type is " + mime);
  std::string bytes(payload.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (payload.size() % 4 != 0 ||
      sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), payload.data(), payload.size(),
                        nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != payload.data() + payload.size())
    return err("Failed to decode base64: Invalid input");
  bytes.resize(len);
  if (sniffs_avif(bytes)) return err("AVIF isn't supported yet");
  if (bytes.size() > max_bytes)
    return err("Data URL image too large: " + std::to_string(bytes.size()) + " bytes (max " + std::to_string(max_bytes) + ")");
  return save_unique(folder, clean_file_name("image_" + new_uuid_v4() + "." + ext), bytes);
}

// One GET with the downloader's browser-like headers; the error says whether
// the body was refused after arrival (no retry then).
Result<HttpAnswer, HttpFailure> fetch(const std::string& url, const std::optional<std::string>& referer,
                                      const DownloadPolicy& policy) {
  HttpRequest req;
  req.url = url;
  req.headers = {"Accept: image/jpeg,image/png,image/gif,image/*;q=0.8", "Accept-Language: en-US,en;q=0.9",
                 "Sec-Fetch-Dest: image", "Sec-Fetch-Mode: no-cors", "Sec-Fetch-Site: cross-site"};
  if (referer && !has_control_bytes(*referer)) {
    req.headers.push_back("Referer: " + *referer);
    if (auto parts = split_url(*referer); parts.ok() && !parts->host.empty()) {
      std::string origin = parts->scheme + "://" + parts->host;
      if (parts->port) origin += ":" + *parts->port;
      req.headers.push_back("Origin: " + origin);
    }
  }
  req.user_agent =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/120.0.0.0 Safari/537.36";
  req.timeout_seconds = policy.timeout_seconds;
  req.max_bytes = policy.max_bytes;
  req.max_redirects = 10;
  req.accept_any_encoding = true;
  req.check_head = [max = policy.max_bytes](const HttpHead& head) -> std::optional<std::string> {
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

fs::path system_temp_dir() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t == '/' && !has_control_bytes(t)) return fs::path(t);
  return fs::path("/tmp");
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
  return dir;
}

Result<std::string> download_image(const std::string& url, const std::optional<std::string>& referer_url,
                                   const fs::path& folder) {
  const DownloadPolicy policy = current_policy();
  if (url.rfind("data:", 0) == 0) return save_data_url(url, folder, policy.max_bytes);
  auto parts = split_url(url);
  if (!parts) return err(std::move(parts).error());
  const std::string& scheme = parts->scheme;
  if (scheme != "http" && scheme != "https") return err("Unsupported URL scheme: " + scheme);
  const std::string path_part = parts->path;

  std::string last_error;
  std::optional<HttpAnswer> answer;
  for (int attempt = 0; attempt < 3 && !answer; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500 * attempt));
    auto r = fetch(url, referer_url, policy);
    if (!r) {
      if (r.error().refused) return err(std::move(r).error().message);  // refused after arrival: no retry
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
  if (sniffs_avif(answer->body)) return err("AVIF isn't supported yet");
  auto saved = save_unique(folder, name_from_url(path_part), answer->body);
  if (!saved) return err(std::move(saved).error());
  return std::move(saved).value();
}

}  // namespace lumora::files
