#include "files/download.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

#include <curl/curl.h>
#include <sodium.h>

#include "base/log.hpp"
#include "base/mutex.hpp"
#include "base/path_safety.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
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

bool refused_address(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    auto a = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
    const unsigned top = a >> 24;
    if (top == 0) return true;                             // unspecified, "this network"
    if ((a & 0xFFFF0000u) == 0xA9FE0000u) return true;     // link-local 169.254/16
    if (top == 127) return !current_policy().allow_loopback;
    return false;
  }
  if (sa->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LINKLOCAL(&a)) return true;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return !current_policy().allow_loopback;
    if (IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_V4COMPAT(&a)) {
      sockaddr_in v4{};
      v4.sin_family = AF_INET;
      std::memcpy(&v4.sin_addr, a.s6_addr + 12, 4);
      if (IN6_IS_ADDR_V4COMPAT(&a) && v4.sin_addr.s_addr == 0) return true;
      return refused_address(reinterpret_cast<const sockaddr*>(&v4));
    }
    return false;
  }
  return true;
}

// Every connection, also after redirects, is opened here once DNS has
// answered: refused addresses never get a socket.
curl_socket_t open_checked_socket(void*, curlsocktype, curl_sockaddr* addr) {
  if (refused_address(&addr->addr)) return CURL_SOCKET_BAD;
  return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

struct Transfer {
  std::string body;
  std::uint64_t max_bytes = 0;
  std::string failure;  // set when the write callback stops the transfer
  bool checked = false;
  CURL* curl = nullptr;
};

bool header_clean(std::string_view v) {
  for (char c : v)
    if (!(c == '\t' || (c >= ' ' && c <= '~'))) return false;
  return true;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->checked) {
    t->checked = true;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 400) {
      char* ct = nullptr;
      curl_easy_getinfo(t->curl, CURLINFO_CONTENT_TYPE, &ct);
      if (ct) {
        std::string v = header_clean(ct) ? ct : "";
        if (v.rfind("image/", 0) != 0 && v.rfind("application/octet-stream", 0) != 0 &&
            v.rfind("binary/octet-stream", 0) != 0) {
          t->failure = "Not an image: content-type is " + v;
          return 0;
        }
      }
      curl_off_t announced = -1;
      curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      if (announced > 0 && static_cast<std::uint64_t>(announced) > t->max_bytes) {
        t->failure = "Image too large: " + std::to_string(announced) + " bytes (max " + std::to_string(t->max_bytes) + ")";
        return 0;
      }
    }
  }
  if (t->body.size() + n > t->max_bytes) {
    t->failure = "Downloaded image exceeds max size: " + std::to_string(t->body.size() + n) + " bytes";
    return 0;
  }
  t->body.append(data, n);
  return n;
}

std::once_flag curl_once;

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// One GET with the client's fixed settings; the error is the client's text,
// or the downloader's own when the body was refused.
Result<HttpAnswer, std::pair<bool, std::string>> http_get(const std::string& url, const std::optional<std::string>& referer,
                                                          const DownloadPolicy& policy) {
  CURL* c = curl_easy_init();
  if (!c) return Err{std::pair<bool, std::string>{true, "Failed to create HTTP client"}};
  Transfer t;
  t.max_bytes = policy.max_bytes;
  t.curl = c;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: image/jpeg,image/png,image/gif,image/*;q=0.8");
  headers = curl_slist_append(headers, "Accept-Language: en-US,en;q=0.9");
  headers = curl_slist_append(headers, "Sec-Fetch-Dest: image");
  headers = curl_slist_append(headers, "Sec-Fetch-Mode: no-cors");
  headers = curl_slist_append(headers, "Sec-Fetch-Site: cross-site");
  if (referer && !has_control_bytes(*referer)) {
    headers = curl_slist_append(headers, ("Referer: " + *referer).c_str());
    if (CURLU* u = curl_url()) {
      if (curl_url_set(u, CURLUPART_URL, referer->c_str(), 0) == CURLUE_OK) {
        char *scheme = nullptr, *host = nullptr, *port = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
          std::string origin = std::string(scheme) + "://" + host;
          if (curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK) origin += std::string(":") + port;
          headers = curl_slist_append(headers, ("Origin: " + origin).c_str());
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
      }
      curl_url_cleanup(u);
    }
  }
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, policy.timeout_seconds);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // a proxy would connect for us, past the address check
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_checked_socket);
  curl_easy_setopt(c, CURLOPT_USERAGENT,
                   "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                   "Chrome/120.0.0.0 Safari/537.36");
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  if (!t.failure.empty()) return Err{std::pair<bool, std::string>{true, t.failure}};
  if (rc != CURLE_OK) {
    std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return Err{std::pair<bool, std::string>{false, "error sending request for url (" + url + "): " + text}};
  }
  return HttpAnswer{status, std::move(t.body)};
}

}  // namespace

void set_download_policy(DownloadPolicy policy) {
  std::lock_guard lock(policy_mu);
  policy_slot() = policy;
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
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  CURLU* u = curl_url();
  if (!u) return err("Failed to create HTTP client");
  std::string scheme, path_part;
  CURLUcode uc = has_control_bytes(url) ? CURLUE_MALFORMED_INPUT : curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  if (uc == CURLUE_OK) {
    char* s = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK) scheme = s;
    curl_free(s);
    char* p = nullptr;
    if (curl_url_get(u, CURLUPART_PATH, &p, 0) == CURLUE_OK) path_part = p;
    curl_free(p);
  }
  curl_url_cleanup(u);
  if (uc != CURLUE_OK) return err(std::string("Invalid URL: ") + curl_url_strerror(uc));
  scheme = ascii_lower(scheme);
  if (scheme != "http" && scheme != "https") return err("Unsupported URL scheme: " + scheme);

  std::string last_error;
  std::optional<HttpAnswer> answer;
  for (int attempt = 0; attempt < 3 && !answer; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500 * attempt));
    auto r = http_get(url, referer_url, policy);
    if (!r) {
      if (r.error().first) return err(r.error().second);  // refused after arrival: no retry
      last_error = r.error().second;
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
