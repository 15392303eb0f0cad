// The per-file workers of the library imports' copy pools: copy one file
// into the import folder through the guarded copy, then read the copy's
// picture size and byte size.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "db/schema.hpp"
#include "import_common/fs_ops.hpp"
#include "pipeline/state.hpp"

namespace lumora::import_common {

// Both imports give a copy this long without a finished chunk.
inline constexpr std::chrono::milliseconds IMPORT_COPY_STALL{30'000};

// What a finished copy tells about the file at its destination.
struct CopiedFacts {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::uint64_t sizeInBytes = 0;
};
struct CopySkipped {};
struct CopyFailed {
  std::string message;
};
using CopyResultFacts = std::variant<CopiedFacts, CopySkipped, CopyFailed>;

// The common steps: nothing when cancelled, the guarded copy, then the facts
// read from the copy. `open_source` defaults to the seam's opener.
CopyResultFacts copy_import_file(const std::filesystem::path& src, const std::filesystem::path& dst,
                                 const pipeline::CancelToken& cancel, std::chrono::milliseconds stall,
                                 const SourceOpener& open_source = {});

struct AllusionCopyJob {
  std::string fileId;
  // The size the backup records, kept when the copy's cannot be read.
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  db::Entity values;  // the rest of the future entity, carried through
  std::filesystem::path sourcePath;
  std::filesystem::path destPath;
  // The backup's locations, canonical: the source must lie inside one once
  // links are resolved. None: anywhere.
  std::shared_ptr<const std::vector<std::filesystem::path>> allowedRoots;
};
struct AllusionCopiedFile {
  std::string fileId;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  db::Entity values;
  std::filesystem::path destPath;
  std::uint64_t sizeInBytes = 0;
};
struct AllusionCopyFailed {
  std::string fileId;
  std::filesystem::path destPath;
  std::string message;
};
using AllusionCopyOutcome = std::variant<std::unique_ptr<AllusionCopiedFile>, AllusionCopyFailed, CopySkipped>;

AllusionCopyOutcome copy_allusion_file(AllusionCopyJob job, const pipeline::CancelToken& cancel,
                                       std::chrono::milliseconds stall = IMPORT_COPY_STALL);

}  // namespace lumora::import_common
