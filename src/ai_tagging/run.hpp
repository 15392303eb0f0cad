// The batch tagging run: pages of candidates, two decode threads a page,
// the experts on each image, batches of 32 written in one transaction, the
// folder and canvas summaries afterwards; progress, cancel and the pause
// while indexing holds its slot.
#pragma once
#include <atomic>
#include <filesystem>
#include <memory>

#include "ai/ai_state.hpp"
#include "ai/preprocess.hpp"
#include "ai_tagging/candidates.hpp"
#include "base/mutex.hpp"
#include "db/connection.hpp"
#include "pipeline/state.hpp"

namespace lumora::ai_tagging {

struct RunContext {
  db::WorkspaceDbHandle db;
  std::filesystem::path appData;
  AiRunParams params;
  RootFolders roots;
  std::shared_ptr<Mutex<ai::AiPipelineProgress>> progress;
  ai::CancelFlag cancel;
  // The indexing pipeline's record and its run slot, read for the pause.
  std::shared_ptr<Mutex<pipeline::PipelineProgress>> indexProgress;
  std::shared_ptr<pipeline::RunLock> indexSlot;
};

// One candidate decoded for the experts, or why it was not.
struct DecodeMessage {
  Candidate row;
  std::optional<ai::RgbImage> image;
  std::string failure;
  bool noInput = false;  // neither a thumbnail nor the original was there
};

// The file to decode: the thumbnail (by its stored extension, else the
// first one found), else the original under the row's own root.
std::optional<std::filesystem::path> input_file(const RootFolders& roots, const std::filesystem::path& data_dir,
                                                const Candidate& row);
DecodeMessage decode_row(const RootFolders& roots, const std::filesystem::path& data_dir, Candidate row);

// Every row of a candidate query (CANDIDATE_COLUMNS) on a pooled reader.
Result<std::vector<Candidate>, db::DbError> fetch_candidates(db::WorkspaceDb& db, const std::string& sql,
                                                             const std::vector<db::Value>& values);

inline constexpr std::size_t CANDIDATE_PAGE = 512;
inline constexpr std::size_t RESULT_BATCH = 32;
inline constexpr std::size_t DECODE_QUEUE = 8;
inline constexpr std::size_t DECODE_THREADS = 2;

// Indexing is busy while it holds its run slot and its phase is neither
// idle nor done (a failed run may leave its phase behind; a poisoned record
// counts as not busy).
bool indexing_busy(const RunContext& ctx);

// The whole run; a failure text ends it.
Result<void, std::string> run_pipeline(const RunContext& ctx);

// The run's thread body: run_pipeline, "error" with the text on failure,
// then `running` and `pipelineActive` cleared, also when it unwinds.
void run_task(RunContext ctx, std::shared_ptr<std::atomic<bool>> running,
              std::shared_ptr<std::atomic<bool>> pipeline_active);

// Tests: every later start of decode threads fails.
void refuse_decode_threads_for_tests(bool refuse);
// Tests: how long a pause sleeps between looks at the indexing record.
void set_pause_poll_for_tests(std::chrono::milliseconds interval);

}  // namespace lumora::ai_tagging
