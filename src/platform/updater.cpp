/*
 * Finds a newer release in an https feed and replaces an executable on disk with it. A check
 * fetches the manifest, compares its version with the running one and yields an offer, an empty
 * result when there is nothing to install, or an error. Installing takes such an offer through
 * download, signature check and unpacking in memory, then a staged file that is renamed over the
 * target. The order matters: nothing is unpacked before the signature has matched, and the
 * target's name changes hands only once the new file is complete and flushed. Failures come back
 * as error results, and guard objects close descriptors and remove the download folder on every
 * return.
 */
#include "platform/updater.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <zip.h>

#include "base/base64.hpp"
#include "platform/https.hpp"

namespace lumora::platform {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A parsed version: "v1.2.3-beta.2+x" gives core {1, 2, 3} and pre {"beta", "2"}. parse_version
// fills core with exactly three numbers, which compare_versions relies on when it indexes them; an
// empty pre means a full release.
struct Version {
  std::vector<std::uint64_t> core;
  std::vector<std::string> pre;
};

bool all_digits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Keeps empty pieces, so "1..2" gives three and an empty string gives one. parse_version needs
// this to refuse doubled or trailing dots.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

std::optional<Version> parse_version(std::string s) {
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.erase(0, 1);
  // The build suffix goes first, since it may itself contain a dash that would otherwise be taken
  // for the start of a pre-release. It plays no part in ordering: "1.2.3+a" and "1.2.3+b" compare
  // equal.
  if (auto plus = s.find('+'); plus != std::string::npos) s.resize(plus);
  Version v;
  std::string core = s;
  if (auto dash = s.find('-'); dash != std::string::npos) {
    core = s.substr(0, dash);
    v.pre = split(s.substr(dash + 1), '.');
    for (const auto& id : v.pre)
      if (id.empty() || id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") != std::string::npos)
        return std::nullopt;
  }
  const auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  for (const auto& p : parts) {
    // Eighteen digits always fit in 64 bits, so std::stoull below can neither overflow nor throw.
    if (!all_digits(p) || p.size() > 18) return std::nullopt;
    v.core.push_back(std::stoull(p));
  }
  return v;
}

int sign(auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Key ids read as minisign prints them: the eight bytes as a little-endian number.
std::string key_id_text(const std::array<unsigned char, 8>& id) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Runs from the last byte to the first, so the bytes 01 02 03 04 05 06 07 08 print as
  // 0807060504030201.
  for (int i = 7; i >= 0; --i) {
    out += hex[id[static_cast<std::size_t>(i)] >> 4];
    out += hex[id[static_cast<std::size_t>(i)] & 15];
  }
  return out;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// Blank lines are dropped and line ends trimmed, so callers can address lines by position even
// with CRLF endings or a trailing newline.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (auto& l : split(text, '\n')) {
    l = trim(l);
    if (!l.empty()) out.push_back(l);
  }
  return out;
}

// A base64 text of the two-line file, or the file itself.
std::string unwrap_base64_file(const std::string& text) {
  const std::string t = trim(text);
  // Only a single-line text can be the wrapped form. A bare key line is also valid base64, so the
  // decoded text counts only if it holds "comment:"; otherwise the input is returned unchanged.
  if (t.find('\n') == std::string::npos) {
    if (auto decoded = base64_decode_string(t); decoded && decoded->find("comment:") != std::string::npos) return *decoded;
  }
  return text;
}

// Owns one descriptor. Code that closes it early must set fd to -1, as download_and_install does,
// or the destructor would close that number a second time, perhaps after it has been reused.
struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

struct FolderRemover {
  fs::path path;
  ~FolderRemover() {
    // The error_code overload makes a failed removal pass silently instead of throwing out of a
    // destructor.
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

Status write_all(int fd, std::string_view bytes) {
  // write() may accept fewer bytes than asked, so the loop goes on from the count already written.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w <= 0) return err(std::string(std::strerror(errno)));
    done += static_cast<std::size_t>(w);
  }
  return {};
}

Result<std::string> read_fd(int fd, std::uint64_t max) {
  std::string out;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) return err(std::string(std::strerror(errno)));
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    // Checked after each append, so the buffer can pass max by at most one 64 KiB read before the
    // call fails; exactly max bytes are accepted.
    if (out.size() > max) return err("the update is larger than " + std::to_string(max) + " bytes");
  }
}

Result<std::string> executable_from_archive(const std::string& archive, std::uint64_t max) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip reads from it directly, so archive must
  // outlive z.
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (!src) return err("the update archive cannot be read");
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!z) {
    // A successful open takes over src, so it is freed by hand only on this path; later returns go
    // through zip_discard, which closes without writing anything.
    zip_source_free(src);
    return err("the update archive is not a zip archive");
  }
  struct Closer {
    zip_t* z;
    ~Closer() { zip_discard(z); }
  } closer{z};
  const zip_int64_t index = zip_name_locate(z, UPDATE_ENTRY, ZIP_FL_ENC_RAW);
  zip_stat_t st;
  if (index < 0 || zip_stat_index(z, static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    return err(std::string("the update archive holds no `") + UPDATE_ENTRY + "` executable");
  // The declared size is tested before the allocation below, so an entry claiming a huge size
  // costs no memory.
  if (st.size > max) return err("the update's executable is larger than " + std::to_string(max) + " bytes");
  zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(index), 0);
  if (!f) return err("the update archive cannot be read");
  std::string out(static_cast<std::size_t>(st.size), '\0');
  const zip_int64_t n = zip_fread(f, out.data(), out.size());
  zip_fclose(f);
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) return err("the update archive cannot be read");
  // The literal is in two parts because E is a hex digit and would otherwise be read as part of
  // the \x7f escape.
  if (out.size() < 4 || std::memcmp(out.data(), "\x7f" "ELF", 4) != 0)
    return err(std::string("the update's `") + UPDATE_ENTRY + "` is not an executable");
  return out;
}

// Tests the folder, not the target file, because creating the staged file and renaming it need
// write and search permission on the directory.
Status folder_writable(const fs::path& folder) {
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return err("cannot install the update: the folder " + folder.string() + " is not writable by this user");
  return {};
}

}  // namespace

// Orders two versions as -1, 0 or 1, or nullopt if either does not parse. For example, 1.2.0-beta
// < 1.2.0-beta.2 < 1.2.0-beta.10 < 1.2.0.
std::optional<int> compare_versions(const std::string& a, const std::string& b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i)
    if (va->core[i] != vb->core[i]) return sign(va->core[i], vb->core[i]);
  // A pre-release comes before its release.
  if (va->pre.empty() || vb->pre.empty()) return va->pre.empty() == vb->pre.empty() ? 0 : (va->pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < std::min(va->pre.size(), vb->pre.size()); ++i) {
    const auto &x = va->pre[i], &y = vb->pre[i];
    if (x == y) continue;
    const bool nx = all_digits(x), ny = all_digits(y);
    // Numeric identifiers may be of any length, so they are compared as text: the shorter is
    // smaller, and equal lengths compare digit by digit. "9" against "10" is decided by 1 < 2.
    if (nx && ny) return x.size() != y.size() ? sign(x.size(), y.size()) : sign(x, y);
    if (nx != ny) return nx ? -1 : 1;
    return sign(x, y);
  }
  // All shared identifiers were equal, so the longer list ranks higher: beta.1 follows beta.
  return sign(va->pre.size(), vb->pre.size());
}

Result<MinisignKey> parse_minisign_key(const std::string& text) {
  const auto lines = lines_of(unwrap_base64_file(text));
  const std::string bad = "the update key of this build is not a minisign public key";
  if (lines.empty()) return err(bad);
  // Taking the last line accepts both the full file with its comment line and the bare key.
  const std::string& line = lines.back();
  // Two algorithm bytes, an eight-byte key id and the 32-byte Ed25519 key make 42.
  std::array<std::uint8_t, 42> raw{};
  auto n = base64_decode_into(line, raw);
  if (!n || *n != raw.size() || raw[0] != 'E' || raw[1] != 'd') return err(bad);
  MinisignKey k;
  std::memcpy(k.key_id.data(), raw.data() + 2, 8);
  std::memcpy(k.key.data(), raw.data() + 10, 32);
  return k;
}

Status verify_minisign(const MinisignKey& key, const std::string& signature_text, const std::string& data) {
  const auto lines = lines_of(unwrap_base64_file(signature_text));
  const std::string bad = "the update's signature is not a minisign signature";
  constexpr std::string_view TRUSTED = "trusted comment: ";
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind(TRUSTED, 0) != 0) return err(bad);
  // Two algorithm bytes, an eight-byte key id and a 64-byte signature make 74; the signature
  // therefore starts at offset 10.
  std::array<std::uint8_t, 74> sig{};
  std::array<std::uint8_t, 64> global{};
  auto n = base64_decode_into(lines[1], sig);
  auto g = base64_decode_into(lines[3], global);
  if (!n || *n != sig.size() || !g || *g != global.size() || sig[0] != 'E' || (sig[1] != 'd' && sig[1] != 'D')) return err(bad);
  std::array<unsigned char, 8> id{};
  std::memcpy(id.data(), sig.data() + 2, 8);
  // The id only picks out a clearer message for a different key; the proof is the signature check
  // below.
  if (id != key.key_id)
    return err("the update is signed with another key (key id " + key_id_text(id) + ", expected " + key_id_text(key.key_id) + ")");
  if (sodium_init() < 0) return err("the update's signature cannot be checked");
  const unsigned char* ed = sig.data() + 10;
  bool good = false;
  if (sig[1] == 'D') {
    // The current form signs the archive's BLAKE2b-512 digest.
    unsigned char digest[64];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    good = crypto_sign_verify_detached(ed, digest, sizeof digest, key.key.data()) == 0;
  } else {
    good = crypto_sign_verify_detached(ed, reinterpret_cast<const unsigned char*>(data.data()), data.size(), key.key.data()) == 0;
  }
  if (!good) return err("the update's signature does not match the archive");
  // The second signature covers the first signature's 64 bytes followed by the comment without its
  // prefix, which ties the comment to this archive.
  std::string signed_comment(reinterpret_cast<const char*>(ed), 64);
  signed_comment += lines[2].substr(TRUSTED.size());
  if (crypto_sign_verify_detached(global.data(), reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0)
    return err("the update's trusted comment does not match its signature");
  return {};
}

std::string update_platform() {
  struct utsname u {};
  (void)::uname(&u);
  return std::string("linux-") + u.machine;
}

Result<std::optional<UpdateOffer>> read_update_manifest(const std::string& manifest, const std::string& current,
                                                        const std::string& platform) {
  const json j = json::parse(manifest, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return err("the update feed is not a release manifest");
  // A missing or non-string field reads as empty, so the checks below need to handle only that one
  // case.
  auto text = [&](const json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  UpdateOffer o;
  o.version = text(j, "version");
  if (!o.version.empty() && (o.version[0] == 'v' || o.version[0] == 'V')) o.version.erase(0, 1);
  auto order = compare_versions(o.version, current);
  if (!order) return err("the update feed's version is not a version: " + o.version);
  // An equal or older version ends here with no offer, before the platform entry is looked at, so
  // a feed lacking this platform is no error either.
  if (*order <= 0) return std::optional<UpdateOffer>{};
  auto platforms = j.find("platforms");
  if (platforms == j.end() || !platforms->is_object() || !platforms->contains(platform) || !(*platforms)[platform].is_object())
    return std::optional<UpdateOffer>{};
  const json& p = (*platforms)[platform];
  o.url = text(p, "url");
  o.signature = text(p, "signature");
  o.notes = text(j, "notes");
  o.date = text(j, "pub_date");
  if (o.url.empty() || o.signature.empty()) return err("the update feed names no archive and signature for " + platform);
  if (!is_https_url(o.url)) return err("the update must be downloaded over https");
  return std::optional<UpdateOffer>{std::move(o)};
}

Result<std::optional<UpdateOffer>> check_for_update(const UpdateRun& s) {
  if (!is_https_url(s.feed_url)) return err("the update feed must be an https address");
  auto answer = https_get(s.feed_url, MAX_FEED_BYTES, "the update feed");
  if (!answer) return err(answer.error());
  if (answer->status == 204) return std::optional<UpdateOffer>{};
  if (answer->status != 200) return err("the update feed answered HTTP " + std::to_string(answer->status));
  return read_update_manifest(answer->body, s.current_version, update_platform());
}

Status download_and_install(const UpdateRun& s, const UpdateOffer& offer, const fs::path& target) {
  // Repeats the version and https checks of the manifest reader, because the offer arrives as an
  // argument and need not come straight from it.
  auto order = compare_versions(offer.version, s.current_version);
  if (!order || *order <= 0)
    return err("the update v" + offer.version + " is not newer than v" + s.current_version);
  if (!is_https_url(offer.url)) return err("the update must be downloaded over https");
  auto key = parse_minisign_key(s.public_key);
  if (!key) return err(key.error());
  const fs::path folder = target.parent_path();
  if (auto w = folder_writable(folder); !w) return w;

  // The download goes into a folder of our own that nobody else can enter.
  std::string tmpl = (s.work_folder / "lumora-update-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return err("the update cannot be downloaded: no private folder (" + std::string(std::strerror(errno)) + ")");
  // Declared before the archive's descriptor, so it is destroyed after it: the file is closed
  // first, then the folder is removed.
  FolderRemover remove_private{tmpl};
  const fs::path archive_path = fs::path(tmpl) / "update.zip";
  FdCloser archive{::open(archive_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (archive.fd < 0) return err("the update cannot be downloaded: " + std::string(std::strerror(errno)));
  auto status = https_download(offer.url, archive.fd, s.max_bytes, "the update");
  if (!status) return err(status.error());
  if (*status != 200) return err("the update could not be downloaded (HTTP " + std::to_string(*status) + ")");
  // read_fd starts at the current offset, which the download has moved to the end of what it
  // wrote.
  if (::lseek(archive.fd, 0, SEEK_SET) != 0) return err("the update cannot be read back");
  auto bytes = read_fd(archive.fd, s.max_bytes);
  if (!bytes) return err(bytes.error());
  // Checked on the very bytes that are then unpacked.
  if (auto v = verify_minisign(*key, offer.signature, *bytes); !v) return v;
  auto exe = executable_from_archive(*bytes, s.max_bytes * 4);
  if (!exe) return err(exe.error());

  if (auto w = folder_writable(folder); !w) return w;
  unsigned char rnd[8];
  randombytes_buf(rnd, sizeof rnd);
  std::string name = "." + target.filename().string() + ".update-";
  for (unsigned char c : rnd) name += "0123456789abcdef"[c >> 4], name += "0123456789abcdef"[c & 15];
  // Staged beside the target so that the rename stays within one directory and replaces the old
  // file in a single step. O_EXCL makes the open fail if the random name is already taken.
  const fs::path staged = folder / name;
  FdCloser out{::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (out.fd < 0) return err("cannot install the update in " + folder.string() + ": " + std::strerror(errno));
  // The reason is copied into a string before the call, so removing the staged file cannot disturb
  // the errno text being reported.
  auto fail = [&](const std::string& why) -> Status {
    std::error_code ec;
    fs::remove(staged, ec);
    return err("cannot install the update in " + folder.string() + ": " + why);
  };
  if (auto w = write_all(out.fd, *exe); !w) return fail(w.error());
  // The file becomes executable only after its full content is written, and is flushed before the
  // rename so that a crash cannot leave the target's name on partial data.
  if (::fchmod(out.fd, 0755) != 0 || ::fsync(out.fd) != 0) return fail(std::strerror(errno));
  ::close(out.fd);
  // The write descriptor is gone before the rename because Linux refuses to execute a file that is
  // still open for writing.
  out.fd = -1;
  if (::rename(staged.c_str(), target.c_str()) != 0) return fail(std::strerror(errno));
  FdCloser dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  // Flushes the directory entry so the rename survives a power loss. The new file is already in
  // place, so a failure here is not reported.
  if (dir.fd >= 0) (void)::fsync(dir.fd);
  return {};
}

}  // namespace lumora::platform
