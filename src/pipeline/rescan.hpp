// The metadata rescan: every live image of a workspace read again from disk
// and its embedded metadata applied to its row, as a streaming run. Paging
// on the calling thread feeds a rows channel (1024); a reader pool sized to
// the disk reads JPEG and PNG files under the byte budget (256); a decode
// pool sized to the processor extracts (2048); one writer applies 5,000
// outcomes per transaction, each image inside its own savepoint so a failed
// apply leaves nothing behind. Every row resolves against its own content
// root.
//
// Cancellation: no further row is fed, queued work is dropped, budget waits
// end, and the writer still commits what reached it; the counts so far are
// returned. Every thread has ended when run_metadata_rescan returns.
//
// Log target: lumora_lib::metadata::rescan.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/connection.hpp"
#include "metadata/extractor.hpp"
#include "base/mutex.hpp"
#include "pipeline/admission.hpp"
#include "pipeline/byte_budget.hpp"
#include "pipeline/channel.hpp"
#include "pipeline/state.hpp"
#include "base/result.hpp"

namespace lumora::pipeline {

inline constexpr std::string_view RESCAN_LOG_TARGET = "lumora_lib::metadata::rescan";

inline constexpr std::size_t RESCAN_PAGE_SIZE = 50'000;
inline constexpr std::size_t RESCAN_ROWS_QUEUE = 1024;
inline constexpr std::size_t RESCAN_READS_QUEUE = 256;
inline constexpr std::size_t RESCAN_RESULTS_QUEUE = 2048;
inline constexpr std::size_t RESCAN_CHUNK = 5000;

// db_rescan_metadata's answer; keys in field order, a non-finite elapsedSecs
// written as null.
struct RescanResult {
  std::uint64_t scanned = 0;
  std::uint64_t tagsApplied = 0;
  std::uint64_t tagsCreated = 0;
  std::uint64_t ratingsApplied = 0;
  std::uint64_t descriptionsApplied = 0;
  std::uint64_t creatorsApplied = 0;
  std::uint64_t sourcesApplied = 0;
  std::uint64_t errors = 0;
  double elapsedSecs = 0;
  bool operator==(const RescanResult&) const = default;
};
void to_json(nlohmann::ordered_json& j, const RescanResult& r);

struct RescanRow {
  std::string id;
  std::string path;
  std::string name;
  std::optional<std::string> rootId;
};

// Up to RESCAN_PAGE_SIZE live images of the workspace with ids above
// `after` (from the first when absent), ascending id, on a pooled reader.
Result<std::vector<RescanRow>, db::DbError> fetch_rescan_page(db::WorkspaceDb& db, const std::string& workspace_id,
                                                              const std::optional<std::string>& after);

// Live images of the workspace; a negative count reads as 0. Pooled reader.
Result<std::uint64_t, db::DbError> count_rescan_images(db::WorkspaceDb& db, const std::string& workspace_id);

struct RescanCounters {
  std::atomic<std::uint64_t> processed{0}, tagsApplied{0}, tagsCreated{0}, ratings{0}, descriptions{0}, creators{0},
      sources{0}, sidecarRows{0}, errors{0};
  std::atomic<std::uint64_t> chunksCommitted{0};  // writer transactions that committed
};

struct RescanOutcome {
  std::string id;
  std::optional<metadata::ExtractedMetadata> metadata;  // present only when not empty
  bool failed = false;
};

struct RescanApplyOptions {
  std::string workspace_id;
  std::optional<std::string> user_id;
  bool apply_tags = true;
  bool apply_sidecar = true;
};

// One transaction on the writer: every outcome that is not failed and has
// metadata is applied inside its own savepoint. A failed apply is rolled
// back to its savepoint, logged and counted, and the chunk goes on. Counters
// grow by what each successful apply reports. Fails only when the
// transaction cannot be begun or committed (then nothing of it stays).
Result<void, db::DbError> apply_rescan_chunk(db::WorkspaceDb& db, const RescanApplyOptions& options,
                                             RescanCounters& counters, const std::vector<RescanOutcome>& chunk);

struct RescanWork {
  std::string id;
  std::string path;       // root / row path without leading '/' / name
  std::string extension;  // ASCII lower case; empty for none or non-UTF-8
};

// A row's file under its own root (the workspace root for a row without a
// root id or with one the workspace no longer lists).
RescanWork rescan_work_for(const RescanRow& row, const std::map<std::string, std::string>& roots,
                           const std::string& workspace_root);

enum class RescanReadKind : std::uint8_t { Bytes, Unsupported, Missing };

// A file between the reader and decode pools; dropping it anywhere gives
// its reservation back.
struct RescanRead {
  RescanWork work;
  RescanReadKind kind = RescanReadKind::Missing;
  std::vector<std::uint8_t> bytes;
  pipeline::BudgetPermit permit;
};

struct RescanStageContext {
  pipeline::CancelToken cancel;
  std::shared_ptr<pipeline::ByteBudget> budget;
  std::shared_ptr<RescanCounters> counters;
};

// Drops the row when cancelled. Files other than jpg/jpeg/png cost one
// existence check and a 1-byte reservation; the others reserve their size
// (clamped to the budget), are read whole and sent on. A read failure is
// logged and sent as Missing.
void rescan_read_item(const RescanStageContext& ctx, pipeline::ChannelSender<RescanRead>& out, RescanWork work);

// Drops the item when cancelled; else extracts, sends the outcome, counts
// it processed and only then gives the reservation back.
void rescan_extract_item(const RescanStageContext& ctx, pipeline::ChannelSender<RescanOutcome>& out, RescanRead read);

struct RescanInputs {
  db::WorkspaceDb* db = nullptr;
  std::string workspace_id;
  std::string workspace_root;                // canonical
  std::map<std::string, std::string> roots;  // root id -> folder
  std::uint64_t image_count = 0;
  std::uint32_t read_concurrency = 1;
  bool apply_tags = true;
  bool apply_sidecar = true;
  std::optional<std::string> user_id;
  // 0: from the machine (physical memory / 10 within 256 MiB..1 GiB; one
  // decoder fewer than the processors, at least one).
  std::uint64_t budget_bytes = 0;
  std::uint32_t decode_threads = 0;
};

struct RescanRunCounts {
  RescanResult result;  // elapsedSecs 0
  std::uint64_t chunksCommitted = 0;
};

// Publishes phase "rescan" and, every 300 ms, the counts into `progress`
// (thumbsDone = processed), then the final figures. Errors: "build reader
// pool: …", "build decode pool: …", "fetch page: …" (after the stages have
// drained), "reader stage panicked", "decode stage panicked", "writer
// thread panicked". A thread that cannot be started throws (a programming
// or resource fault the blocking task reports).
Result<RescanRunCounts, std::string> run_metadata_rescan(const RescanInputs& in,
                                                         Mutex<pipeline::PipelineProgress>& progress,
                                                         pipeline::AdmissionState& admission,
                                                         const pipeline::CancelToken& cancel);

}  // namespace lumora::pipeline
