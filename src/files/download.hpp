// Downloads of dropped web images into a private temporary folder.
//
// Log target: lumora_lib::file_processor_command.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace lumora::files {

// Where an address may be fetched from once resolved: tests allow loopback to
// reach their fixture server. Default: loopback, link-local and unspecified
// addresses are refused.
struct DownloadPolicy {
  bool allow_loopback = false;
  long timeout_seconds = 60;
  std::uint64_t max_bytes = 104'857'600;
};
void set_download_policy(DownloadPolicy policy);
DownloadPolicy download_policy();

// Test only: while LUMORA_TEST_RESOLVE="host:port:127.0.0.1" is set (only the
// end-to-end harness sets it, for its local image server), that one name and
// port resolve to loopback and pass the address check; nothing else changes.
inline constexpr const char* TEST_RESOLVE_ENV = "LUMORA_TEST_RESOLVE";

// The per-user download folder "<tmp>/lumora-drag-drop-<uid>", created 0700
// and checked to be a real folder of this user (never a link).
Result<std::filesystem::path> download_folder(const std::filesystem::path& temp_root);

// At start: empties the download folder of what ended runs left, when no
// other running lumora of this user uses it (a run that has used the
// folder holds a shared lock on it until it ends); then holds it for this
// run. Only regular files and links directly in the private folder go.
void sweep_download_folder(const std::filesystem::path& temp_root);

// Fetches an http(s) or base64 data: URL image into folder under a fresh
// name (created exclusively) and answers that name.
Result<std::string> download_image(const std::string& url, const std::optional<std::string>& referer_url,
                                   const std::filesystem::path& folder);

// The pieces of an image download, pure.

// The format the first bytes show: "jpg", "png", "gif", "webp", "bmp",
// "tiff", "avif", "heic" or "svg"; none below 12 bytes or when nothing fits.
std::optional<std::string_view> sniff_image_format(std::string_view bytes);

// One safe name component from outside text (a header's file name, a URL's
// decoded last segment, a dropped file's name): never cut, as it is a name
// and not a URL; the reserved characters \" * / : < > ? \ | and control
// characters (U+0000-U+001F, U+007F) become "_", ill-formed
// UTF-8 becomes U+FFFD, at most 255 bytes (the extension kept when short),
// and "", "." or ".." becomes a generated "image_<uuid>.jpg".
std::string sanitize_download_filename(std::string_view text);

// A stem of at least 3 bytes with at least 2 alphabetic characters (any
// script): IMG_1234.jpg passes, 123456.jpg and ab.png do not.
bool is_meaningful_filename(std::string_view name);

// The name of a download: the first filename= of the Content-Disposition
// value when meaningful, else the URL's last path segment (its query and
// fragment off, then percent-decoded once), else a generated name. Never
// fails.
std::string filename_from_content_disposition(const std::optional<std::string>& content_disposition,
                                              const std::string& url);

// The name with the extension of the format the bytes show (jpeg and jpg
// both stand for jpg); unchanged when nothing is recognised.
std::string correct_image_extension(const std::string& name, std::string_view bytes);

// A base64 data: URL's image. The size is checked from the payload's length
// before anything is decoded.
struct DataUrlImage {
  std::string extension;
  std::string bytes;
};
Result<DataUrlImage> decode_data_url(std::string_view url, std::uint64_t max_bytes);

// Bytes of a file dropped or pasted into a browser tab (which gives no path),
// written into folder under the first free form of its sanitised name, as
// downloads are. The decoded size is checked before decoding. Answers the
// name written.
inline constexpr std::uint64_t MAX_STAGED_FILE_BYTES = 24u << 20;
Result<std::string> stage_file_bytes(const std::filesystem::path& folder, std::string_view name, std::string_view base64);

// A staged file given a piece at a time (a browser tab's file too large for
// one call): written to a part file of ours in folder, as downloads are, and
// named at finish() with the first free form of its sanitised name. Dropped
// unfinished, it removes its part file.
class StagedBytes {
 public:
  static Result<StagedBytes> create(const std::filesystem::path& folder);
  StagedBytes(StagedBytes&&) noexcept;
  StagedBytes& operator=(StagedBytes&&) noexcept;
  ~StagedBytes();

  Status append(std::string_view bytes);
  std::uint64_t size() const;
  // The name written; done either way.
  Result<std::string> finish(std::string_view name);

 private:
  struct Part;
  explicit StagedBytes(std::unique_ptr<Part> part);
  std::unique_ptr<Part> part_;
};

// The system's temporary folder: $TMPDIR when absolute, else /tmp.
std::filesystem::path system_temp_dir();

}  // namespace lumora::files
