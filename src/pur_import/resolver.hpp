// Every picture of a board gets an image entity: an existing one reused
// where the picture already lies under a content root, else a file in the
// import folder copied from the board's local source, downloaded from its
// web source or extracted from the bytes the board embeds.
//
// Log target: lumora_lib::pur_import::resolver.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "db/commands/roots.hpp"
#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/schema.hpp"
#include "pipeline/state.hpp"
#include "pur_import/canvas.hpp"
#include "pur_import/scene.hpp"

namespace lumora::pur_import {

inline constexpr std::string_view RESOLVER_LOG_TARGET = "lumora_lib::pur_import::resolver";

struct PurResolveContext {
  std::string workspaceId;
  std::string userId;
  std::filesystem::path workspaceRoot;
  std::string folderId;
  std::string folderPath;  // "/" + the folder's name
  std::vector<db::commands::RootEntry> roots;
  std::uint32_t readConcurrency = 1;  // 0 counts as 1
  bool reuseInPlace = false;
  // The folder holding the board, where linked pictures are looked for
  // when their path is gone; empty for none.
  std::filesystem::path boardFolder;
  // Called after each embedded picture is read from the board's bytes.
  std::function<void()> afterEmbeddedRead;
};

// A local source the import would not copy, and why ("io: open src: not a
// picture ...", "io: open src: Permission denied").
struct PurRefusedSource {
  std::string source;
  std::string reason;
};

struct PurResolvedImages {
  PurResolvedImageTable images;
  std::uint64_t imported = 0;
  std::uint64_t downloadedFromWeb = 0;
  std::uint64_t skippedDuplicateImage = 0;
  std::uint64_t extractedFromEmbedded = 0;
  std::uint64_t flaggedNoSource = 0;
  std::uint64_t reusedInPlace = 0;
  // Sources whose copy failed with nothing embedded to fall back on; each
  // also counts in flaggedNoSource.
  std::vector<PurRefusedSource> refusedSources;
  // Linked pictures whose file was found neither where the board says nor
  // beside the board, as the board stored them; each also counts in
  // flaggedNoSource and has an entry in `missing`.
  std::vector<std::string> missingSources;
  // By image id: what the canvas shows in their place.
  PurResolvedImageTable missing;
};

// ---- Downloads ------------------------------------------------------------------

inline constexpr std::string_view PUR_DOWNLOAD_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";
inline constexpr std::string_view PUR_DOWNLOAD_ACCEPT = "image/jpeg,image/png,image/gif,image/*;q=0.8";
inline constexpr long PUR_DOWNLOAD_TIMEOUT_SECONDS = 30;

// Built once per import, only when a picture must come from the web. The
// shared client keeps no state of its own, so this holds the limits only.
struct PurDownloadContext {
  std::uint64_t maxBytes = 104'857'600;  // the download policy's cap
  long timeoutSeconds = PUR_DOWNLOAD_TIMEOUT_SECONDS;
};
PurDownloadContext make_pur_download_context();

// The whole body of a GET of `url` (http or https only, also on redirects,
// addresses checked by the shared policy, TLS verified, at most 10
// redirects). A status of 400-599, any transport failure and a body past
// the cap (cut while it streams in) give nothing.
std::optional<std::string> download_source_image(const PurDownloadContext& context, const std::string& url);

// ---- Placing files --------------------------------------------------------------

// "jpg", "png", "gif", "webp", "bmp", "tiff", "avif", "heic" from the first
// bytes; nothing below 12 bytes or when nothing fits.
std::optional<std::string> sniff_image_extension(std::string_view bytes);
// jpg and jpeg both match a sniffed "jpg", tif and tiff a sniffed "tiff";
// otherwise exact.
bool extension_matches(std::string_view planned, std::string_view sniffed);

// The planned extension: that of the source's last component (a web
// address's path only, query and fragment never), when it is an image
// extension an import takes; else from the format text ("" → png, jpeg →
// jpg, any other text that is no image extension → png).
std::string planned_pur_extension(const std::optional<std::string>& source, std::string_view format);

// Through "<target>.pur-dl-tmp", renamed over the target.
Result<void, std::error_code> write_pur_image_file(const std::filesystem::path& target, std::string_view bytes);

enum class PurObtainedBy { Copied, Downloaded, Extracted };

// One file placed in the import folder.
struct PurPlacedImage {
  std::optional<std::uint32_t> width, height;
  std::string fileName;
  std::filesystem::path path;
  std::string checksum;
  std::string extension;
  std::optional<std::string> sourceText;
  std::int64_t imageId = 0;
  std::uint64_t sizeInBytes = 0;
  PurObtainedBy obtainedBy = PurObtainedBy::Copied;
};

PurPlacedImage build_placed_pur_image(const std::string& planned_name, const std::string& checksum,
                                      const std::string& planned_extension,
                                      const std::optional<std::string>& source_text, std::int64_t image_id,
                                      const std::filesystem::path& written, PurObtainedBy obtained_by);

db::Entity build_pur_image_entity(const PurPlacedImage& placed, const std::string& workspace_id,
                                  const std::string& user_id, const std::string& folder_id,
                                  const std::string& folder_path, const std::string& timestamp);

// One transaction, INSERT OR IGNORE; per entity whether its row went in
// (false: a live file row already holds its place).
Result<std::vector<bool>, db::DbError> insert_pur_images(db::WorkspaceDb& db, std::span<const db::Entity> entities);

// What the resolver's file calls may be told, for tests of dead drives.
struct PurResolverTiming {
  std::chrono::milliseconds copyStall{30'000};
  std::chrono::milliseconds probeLimit{60'000};
};

// Where a linked picture's file may lie: its path as stored, then the
// board's folder joined with that path less one leading part at a time
// ("C:\\a\\b.png" in /boards: /boards/a/b.png, /boards/b.png). Both
// separators split; no part is "." or "..".
std::vector<std::filesystem::path> linked_picture_candidates(const std::string& source,
                                                             const std::filesystem::path& board_folder);

Result<PurResolvedImages, std::string> resolve_pur_images(db::WorkspaceDb& db, const PurResolveContext& context,
                                                          const PurScene& scene, std::span<const std::uint8_t> file,
                                                          const pipeline::CancelToken& cancel,
                                                          const PurResolverTiming& timing = {});

}  // namespace lumora::pur_import
