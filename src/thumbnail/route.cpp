/*
 * Turns a raw request target into a decoded path, checks that path against the folders the
 * provider returns, and reads the file with caching headers. thumb_route drives the flow: it
 * splits and parses the target first, then runs serve_thumbnail_file on a blocking worker through
 * run_under_thumb_permit. The provider, guarded by provider_mu, and the permit limit are shared
 * between requests. serve_thumbnail_file checks the path as text, then resolves links, checks
 * again and opens the resolved path, so the order of its steps matters.
 */
#include "thumbnail/route.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <shared_mutex>

#include "base/file_read.hpp"
#include "base/path_safety.hpp"
#include "platform/runtime.hpp"
#include "base/run_once.hpp"
#include "base/utf8.hpp"

namespace lumora::thumbnail {

namespace fs = std::filesystem;

namespace {

std::shared_mutex provider_mu;
// Built on first use, so a setter called during another file's static initialisation still finds a
// constructed function. The reference is to the shared object itself, so callers hold provider_mu
// while they use it.
ThumbFolderProvider& provider_slot() {
  static ThumbFolderProvider p;
  return p;
}

std::vector<fs::path> allowed_folders() {
  ThumbFolderProvider p;
  {
    // The function is copied under the lock and called after it is released. A slow provider then
    // holds up no setter, and one that calls set_thumb_folder_provider itself does not deadlock.
    std::shared_lock lock(provider_mu);
    p = provider_slot();
  }
  if (!p) return {};
  return p();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX sequences become bytes; a '%' without two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the view: "%2F" has size 3 and decodes, while a trailing "%2" is
    // copied as text.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Together with the loop's own ++i this passes all three characters, so output is not
        // decoded again: "%252F" gives "%2F", not "/".
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string content_type_for(const fs::path& p) {
  std::string ext = p.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  ext = ascii_lower(ext);
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  return "application/octet-stream";
}

// Lexically normalised, without a trailing separator.
fs::path lexical(const fs::path& p) {
  // "/a/b/" normalises with an empty file name, so its parent "/a/b" is taken. The root has no
  // shorter form and is kept.
  fs::path n = p.lexically_normal();
  if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
  return n;
}

bool inside_any(const fs::path& p, const std::vector<fs::path>& folders) {
  for (const auto& f : folders)
    if (f.is_absolute() && is_strictly_inside(f, p)) return true;
  return false;
}

}  // namespace

std::string ThumbResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return {};
}

void set_thumb_folder_provider(ThumbFolderProvider provider) {
  std::unique_lock lock(provider_mu);
  provider_slot() = std::move(provider);
}

ThumbRequest parse_thumb_request(std::string_view encoded_path, std::optional<std::string_view> query,
                                 std::optional<std::string_view> if_none_match) {
  ThumbRequest r;
  r.path = decode_thumb_component(encoded_path);
  if (query) {
    std::string_view q = *query;
    while (true) {
      auto amp = q.find('&');
      // With no '&' left, amp is npos and substr takes the rest, so the last parameter is tested
      // before the loop ends. For "x=1&v=3" the second round sets versioned; the value after "v="
      // is not looked at.
      std::string_view param = q.substr(0, amp);
      if (param.size() >= 2 && param.substr(0, 2) == "v=") r.versioned = true;
      if (amp == std::string_view::npos) break;
      q.remove_prefix(amp + 1);
    }
  }
  if (if_none_match) {
    // A value with bytes other than tab and printable ASCII is dropped as if not sent. No match is
    // lost, since the ETags built here hold only quotes, digits and a hyphen.
    bool clean = true;
    for (char c : *if_none_match)
      if (!(c == '\t' || (c >= ' ' && c <= '~'))) clean = false;
    if (clean) r.if_none_match = std::string(*if_none_match);
  }
  return r;
}

// Percent decoding comes first because one character can span several sequences: "%C3%A9" is a
// single two-byte UTF-8 character.
std::string decode_thumb_component(std::string_view encoded) { return decode_utf8_lossy(percent_decode(encoded)); }

ThumbResponse thumb_static_response(int status) {
  ThumbResponse r;
  r.status = status;
  r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  return r;
}

ThumbResponse serve_thumbnail_file(const std::string& path, bool versioned,
                                   const std::optional<std::string>& if_none_match, std::uint64_t max_bytes) {
  // A NUL would cut the path short for the system calls below, after the
  // checks saw the whole text.
  if (path.empty() || has_control_bytes(path)) return thumb_static_response(403);
  const fs::path p(path);
  if (!p.is_absolute()) return thumb_static_response(403);
  bool has_thumb_folder = false;
  // Components are compared whole, so a name such as "..b" passes and "my-lumora-thumbnails" does
  // not count as the thumbnail folder.
  for (const auto& part : p) {
    const std::string s = part.native();
    if (s == "..") return thumb_static_response(403);
    if (s == THUMB_FOLDER_NAME) has_thumb_folder = true;
  }
  if (!has_thumb_folder) return thumb_static_response(403);

  // Only the thumbnail folders of registered workspaces, before any look at
  // the disk, and again once links are resolved.
  std::vector<fs::path> folders = allowed_folders();
  std::vector<fs::path> lexical_folders;
  for (const auto& f : folders) lexical_folders.push_back(lexical(f));
  if (!inside_any(p, lexical_folders)) return thumb_static_response(403);

  // With a null buffer realpath allocates the result, which must go back through free once it is
  // copied. Every failure, not just a missing file, answers 404.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return thumb_static_response(404);
  const fs::path canonical(resolved);
  std::free(resolved);
  std::vector<fs::path> canonical_folders;
  // The folders are resolved too, because a folder reached through a link would otherwise not
  // contain the resolved file. One that cannot be resolved is left out and allows nothing.
  for (const auto& f : lexical_folders) {
    if (char* rf = ::realpath(f.c_str(), nullptr)) {
      canonical_folders.emplace_back(rf);
      std::free(rf);
    }
  }
  if (!inside_any(canonical, canonical_folders)) return thumb_static_response(403);

  auto file = open_regular_file(canonical);
  if (!file) {
    const std::error_code e = file.error();
    const bool missing = e == std::errc::no_such_file_or_directory || e == std::errc::is_a_directory ||
                         e == not_regular_file_error();
    return thumb_static_response(missing ? 404 : 500);
  }
  struct stat st {};
  // Taken from the open descriptor, so time and size describe the file being read even if its name
  // is replaced meanwhile.
  if (::fstat(file->fd(), &st) != 0) return thumb_static_response(500);
  if (file->size() > MAX_THUMB_FILE_BYTES) return thumb_static_response(404);
  if (file->size() > max_bytes) return thumb_static_response(413);
  const long long mtime = st.st_mtim.tv_sec < 0 ? 0 : static_cast<long long>(st.st_mtim.tv_sec);
  // A file modified at second 1700000000 with 5120 bytes gets the tag "1700000000-5120", quotes
  // included.
  const std::string etag = "\"" + std::to_string(mtime) + "-" + std::to_string(static_cast<unsigned long long>(st.st_size)) + "\"";
  const std::string cache = versioned ? "public, max-age=31536000, immutable" : "public, no-cache";
  const std::string type = content_type_for(p);

  ThumbResponse r = thumb_static_response(200);
  r.headers.emplace_back("Cache-Control", cache);
  r.headers.emplace_back("ETag", etag);
  r.headers.emplace_back("Content-Type", type);
  // Decided before the read, so a match costs no file content, and the 304 still carries the
  // caching headers set above.
  if (if_none_match && *if_none_match == etag) {
    r.status = 304;
    return r;
  }

  const std::uint64_t cap = std::min(max_bytes, MAX_THUMB_FILE_BYTES);
  auto bytes = read_open_file(*file, {.cap = cap});
  // Grown past the cap since the size was read.
  if (!bytes) return thumb_static_response(bytes.error() != file_too_large_error() ? 500 : cap < MAX_THUMB_FILE_BYTES ? 413 : 404);
  // Counted from the bytes read, not from the earlier size, so it agrees with the body if the file
  // changed in between.
  r.headers.emplace_back("Content-Length", std::to_string(bytes->size()));
  r.body.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return r;
}

std::optional<std::string> run_under_thumb_permit(const std::function<std::string()>& work) {
  auto& limit = thumb_request_limit();
  limit.acquire();
  // The destructor gives the permit back on every way out, an exception from run_blocking
  // included.
  struct Release {
    ThumbRequestLimit& l;
    ~Release() { l.release(); }
  } release{limit};
  auto done = platform::run_blocking(work);
  if (!done.ok()) return std::nullopt;
  return std::move(done).value();
}

platform::RawResponse thumb_route(const platform::RawRequest& request) {
  // The target is "/thumb/<encoded path>[?query]"; the prefix ends at the
  // second '/'.
  std::string_view target = request.target;
  std::optional<std::string_view> query;
  if (auto q = target.find('?'); q != std::string_view::npos) {
    query = target.substr(q + 1);
    target = target.substr(0, q);
  }
  std::string_view encoded;
  // The search starts at 1 to skip the leading '/'. "/thumb/%2Fa.png?v=2" leaves "%2Fa.png" here;
  // without a second '/' the path stays empty and is answered with 403.
  if (target.size() > 1) {
    auto slash = target.find('/', 1);
    if (slash != std::string_view::npos) encoded = target.substr(slash + 1);
  }
  std::optional<std::string> inm;
  if (request.header) {
    std::string v = request.header("If-None-Match");
    if (!v.empty()) inm = std::move(v);
  }
  ThumbRequest tr = parse_thumb_request(encoded, query, inm ? std::optional<std::string_view>(*inm) : std::nullopt);

  // Starts as the failure answer: the worker overwrites it through the capture, so a worker that
  // fails earlier leaves the 500. The string the work returns is only there to fit the signature.
  ThumbResponse resp = thumb_static_response(500);
  run_under_thumb_permit([&] {
    resp = serve_thumbnail_file(tr.path, tr.versioned, tr.if_none_match);
    return std::string();
  });

  platform::RawResponse out;
  out.status = resp.status;
  for (auto& [k, v] : resp.headers) {
    // The server writes these two itself from the body and its type.
    if (k == "Content-Type") out.content_type = v;
    else if (k != "Content-Length") out.headers.emplace_back(k, v);
  }
  out.body = std::move(resp.body);
  return out;
}

}  // namespace lumora::thumbnail
