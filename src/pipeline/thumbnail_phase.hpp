// The thumbnail half of an index run: every live image of a workspace that
// has no perceptual hash yet goes through thumbnail generation (thumbnail
// file, hash, colour features, dimensions and, when switched on, the
// metadata embedded in the file). Also run alone by the thumbnails-only
// and reconcile commands.
//
// Log target: lumora_lib::pipeline::thumbnails.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "db/connection.hpp"
#include "base/mutex.hpp"
#include "pipeline/admission.hpp"
#include "pipeline/state.hpp"
#include "pipeline/thumb_pending.hpp"  // pending pages, count and reset
#include "base/result.hpp"

namespace lumora::pipeline {

struct ThumbnailPhaseStats {
  std::uint64_t processed = 0;  // results with status "ok"
  std::uint64_t failed = 0;     // "error" or "unsupported"
  std::uint64_t skipped = 0;    // "skipped"
  std::uint64_t tagsApplied = 0;
  std::uint64_t tagsCreated = 0;
  std::uint64_t sidecarApplied = 0;
};

struct ThumbnailPhaseInputs {
  std::string workspace_id;
  std::string workspace_root;               // canonical
  std::string data_folder;                  // parent of "lumora-thumbnails"
  std::map<std::string, std::string> roots; // root id -> canonical folder
  bool metadata = false;                    // metadata import on (also the writer's tags switch)
  bool sidecar = false;                     // rating, description, creator, source name applied
  std::optional<std::string> user_id;       // owner of tags the metadata apply creates
  std::uint32_t read_concurrency = 1;
  bool keep_updated_at = false;  // an import's pass: its rows keep the time the import gave them
};

// Errors: "create thumb dir: …", "reset phashes: …", "count pending: …",
// the stages' failures unchanged. A cancelled run returns the counts so far;
// the caller checks the token.
Result<ThumbnailPhaseStats, std::string> run_thumbnail_phase(db::WorkspaceDb& db, const ThumbnailPhaseInputs& in,
                                                             Mutex<PipelineProgress>& progress,
                                                             AdmissionState& admission, const CancelToken& cancel);

// Decode threads for a machine with `processors` logical processors: all
// but one, at least one.
std::size_t thumbnail_decoder_threads(unsigned processors);
// The same for the processors this process may run on (its affinity), which
// a pinned run keeps below the machine's count.
std::size_t thumbnail_decoder_threads();

}  // namespace lumora::pipeline
