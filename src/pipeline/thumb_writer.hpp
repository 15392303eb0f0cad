// Where thumbnail results reach the workspace database: one writer thread
// per thumbnail phase drains the result channel, counts by status and
// writes chunks of THUMBNAIL_WRITE_CHUNK results, one transaction each,
// taking the writer lock per chunk only, so commands interleave.
//
// A row gets its phash ("FAILED" for "error" and "unsupported", so it is not
// selected again), features, palette, thumbnail extension, thumbnailHashed
// = 1, the dimensions when known and the writer's start time as updatedAt
// (an empty write time leaves updatedAt as it was).
// With a metadata switch on, the file's embedded metadata is applied too,
// each image inside its own SAVEPOINT: a failed apply is logged and leaves
// nothing of itself in the chunk.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "pipeline/channel.hpp"
#include "pipeline/state.hpp"
#include "pipeline/thumbnail_phase.hpp"
#include "base/result.hpp"
#include "thumbnail/work_item.hpp"

namespace lumora::pipeline {

inline constexpr std::size_t THUMBNAIL_WRITE_CHUNK = 5000;
inline constexpr std::string_view THUMBNAILS_LOG_TARGET = "lumora_lib::pipeline::thumbnails";

// Shared with the progress sampler, which reads them without a lock.
struct ThumbnailMetadataCounters {
  std::atomic<std::uint64_t> tagsApplied{0};
  std::atomic<std::uint64_t> tagsCreated{0};
  std::atomic<std::uint64_t> sidecarApplied{0};
};

struct ThumbnailWriteCounts {
  std::uint64_t tagsApplied = 0;
  std::uint64_t tagsCreated = 0;
  std::uint64_t sidecarApplied = 0;
};

struct ThumbnailWriterContext {
  db::WorkspaceDb* db = nullptr;
  std::string workspace_id;
  bool apply_tags = false;     // the phase's metadata switch
  bool apply_sidecar = false;  // the phase's sidecar switch
  std::optional<std::string> user_id;
  std::shared_ptr<ThumbnailMetadataCounters> counters;  // none when both switches are off
  // Set when the writer gives up (a failed chunk, a full volume), so the
  // stages stop reading and decoding for nobody. None: not set.
  CancelToken stop;
  bool keep_updated_at = false;  // an import's closing pass: rows keep the import's time
};

// One transaction; the whole chunk rolls back when a row update fails
// (Other "prepare thumb update: …" / "update phash <id>: …"). An id with no
// row is no error.
Result<ThumbnailWriteCounts, db::DbError> write_thumbnail_results(db::WorkspaceDb& db,
                                                                  std::span<const thumbnail::ThumbnailResult> chunk,
                                                                  const std::string& write_time, bool apply_tags,
                                                                  bool apply_sidecar, const std::string& workspace_id,
                                                                  const std::optional<std::string>& user_id);

// Writes and empties a non-empty chunk, adding its metadata counts to
// `stats` and the shared counters; "thumb batch write: …" on failure.
Result<void, std::string> flush_thumbnail_batch(const ThumbnailWriterContext& ctx,
                                                std::vector<thumbnail::ThumbnailResult>& chunk,
                                                const std::string& write_time, ThumbnailPhaseStats& stats);

// Runs until every sender is gone or a chunk fails; the receiver is dropped
// on return, so the stages' later sends fail. A result that could not be
// written because of the volume ends the run with its text ("not enough
// space in <folder> (...)") after storing what came before it; its row and
// the rows after it are left as they were, for a later run.
Result<ThumbnailPhaseStats, std::string> run_thumbnail_writer(ChannelReceiver<thumbnail::ThumbnailResult> rx,
                                                              const ThumbnailWriterContext& ctx);

}  // namespace lumora::pipeline
