/*
 * Brings the thumbnail folder and the database rows into step, counts what is pending and hands
 * the work to run_thumbnail_stages. The resets come before the count, because the rows they free
 * have to be in it. While the stages run, a sampler thread copies shared atomic counters into the
 * progress record; it is joined before the final figures go in, or a late sample could overwrite
 * them. With nothing pending the run ends before the sampler or the stages start.
 */
#include "pipeline/thumbnail_phase.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "pipeline/byte_budget.hpp"
#include "pipeline/storage.hpp"
#include "pipeline/thumb_stages.hpp"
#include "pipeline/thumb_writer.hpp"
#include "thumbnail/encoders.hpp"
#include "thumbnail/layout.hpp"

namespace lumora::pipeline {

namespace fs = std::filesystem;

namespace {

constexpr auto SAMPLE_INTERVAL = std::chrono::milliseconds(300);

// Zero when either figure is unavailable (sysconf answers -1). Both are widened to 64 bits before
// multiplying: 4,194,304 pages of 4,096 bytes give 17,179,869,184, more than 32 bits hold.
std::uint64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

// Copies the live counters into the progress record every 300 ms until
// stopped or done; the final, exact figures are written after it has ended.
class ProgressSampler {
 public:
  // The thread keeps references to progress and admission, so both must outlive the sampler; the
  // counters are shared pointers it holds itself. The first sample is taken at once, not after an
  // interval.
  ProgressSampler(Mutex<PipelineProgress>& progress, AdmissionState& admission,
                  std::shared_ptr<std::atomic<std::uint64_t>> done,
                  std::shared_ptr<ThumbnailMetadataCounters> counters, std::uint64_t total)
      : thread_([this, &progress, &admission, done = std::move(done), counters = std::move(counters), total] {
          while (true) {
            if (stopped()) return;
            const std::uint64_t n = done->load(std::memory_order_relaxed);
            {
              auto g = progress.lock();
              if (!g.poisoned()) {
                g->thumbsDone = n;
                g->thumbsTotal = total;
                g->rssMb = sample_rss_mb(admission);
                g->metadataTagsApplied = counters->tagsApplied.load(std::memory_order_relaxed);
                g->metadataTagsCreated = counters->tagsCreated.load(std::memory_order_relaxed);
                g->metadataSidecarApplied = counters->sidecarApplied.load(std::memory_order_relaxed);
              }
            }
            if (n >= total) return;
            std::unique_lock lk(mu_);
            // The predicate is tested before sleeping, so a stop that came during the sample ends
            // the loop here; false means the interval ran out.
            if (cv_.wait_for(lk, SAMPLE_INTERVAL, [this] { return stop_; })) return;
          }
        }) {}
  ProgressSampler(const ProgressSampler&) = delete;
  ProgressSampler& operator=(const ProgressSampler&) = delete;
  ~ProgressSampler() { stop(); }

  // May be called again: the destructor's call after an explicit one finds nothing to join. Do not
  // call it while holding the progress lock, since the join waits for a thread that may be waiting
  // for that lock.
  void stop() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  bool stopped() {
    std::lock_guard lk(mu_);
    return stop_;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace

// The test keeps 0 from wrapping to a huge count: 0 and 1 give 1, 8 gives 7.
std::size_t thumbnail_decoder_threads(unsigned processors) { return processors > 1 ? processors - 1 : 1; }

// Not the machine's count: a run pinned to four of fifteen processors held
// fourteen decoders and their buffers, three times the memory for no speed.
std::size_t thumbnail_decoder_threads() { return thumbnail_decoder_threads(machine_facts().cpu_count); }

Result<ThumbnailPhaseStats, std::string> run_thumbnail_phase(db::WorkspaceDb& db, const ThumbnailPhaseInputs& in,
                                                             Mutex<PipelineProgress>& progress,
                                                             AdmissionState& admission, const CancelToken& cancel) {
  const fs::path thumbs = fs::path(in.data_folder) / thumbnail::THUMBNAIL_FOLDER_NAME;
  std::error_code ec;
  // Looked up before the folder is created, as afterwards it would be found every time. A status
  // that cannot be read counts as missing too.
  const bool missing = !fs::exists(fs::status(thumbs, ec)) || ec;
  ec.clear();
  fs::create_directories(thumbs, ec);
  if (ec && thumbnail::is_volume_errno(ec.value())) return err(thumbnail::volume_error_text(thumbs, ec.value()));
  if (ec) return err("create thumb dir: " + ec.message());
  if (missing) {
    auto reset = reset_thumbnail_hashes(db, in.workspace_id);
    if (!reset) return err("reset phashes: " + reset.error().display());
    log::info(THUMBNAILS_LOG_TARGET,
              "[PIPELINE] lumora-thumbnails was missing — reset phash on {} image rows to force regeneration", *reset);
  }
  // A replaced database (archive import, restore, recovery) brings rows whose
  // hashes say nothing of this folder: each is checked against its file.
  const fs::path check_marker = fs::path(in.data_folder) / thumbnail::THUMBNAIL_CHECK_MARKER;
  if (fs::exists(fs::symlink_status(check_marker, ec))) {
    if (!missing) {
      auto reset = reset_rows_without_thumbnail_files(db, thumbs);
      if (!reset) return err("reset phashes: " + reset.error().display());
      log::info(THUMBNAILS_LOG_TARGET,
                "[PIPELINE] the database was replaced — reset phash on {} image rows without a thumbnail file", *reset);
    }
    // A failed reset has returned above and left the marker, so the check is repeated on the next
    // run; a failed removal is passed over.
    fs::remove(check_marker, ec);
  }
  ec.clear();
  auto pending = count_pending_thumbnails(db, in.workspace_id);
  if (!pending) return err("count pending: " + pending.error().display());
  const std::uint64_t total = *pending;
  const std::uint64_t budget_bytes = byte_budget_capacity(physical_memory_bytes());
  const std::size_t readers = std::max<std::size_t>(1, in.read_concurrency);
  log::info(THUMBNAILS_LOG_TARGET,
            "[PIPELINE] Thumbnail phase starting: {} images need processing (read_concurrency={}, byte_budget={} MiB)",
            total, readers, budget_bytes / 1'048'576);
  {
    auto g = progress.lock();
    // Ends the run only here; the sampler and the closing update just skip a poisoned record.
    if (g.poisoned()) return err(std::string("progress lock poisoned"));
    set_progress_phase(*g, PipelinePhase::Thumbs);
    g->thumbsDone = 0;
    g->thumbsTotal = total;
    g->rssMb = sample_rss_mb(admission);
  }
  if (total == 0) return ThumbnailPhaseStats{};

  auto counters = std::make_shared<ThumbnailMetadataCounters>();
  auto done = std::make_shared<std::atomic<std::uint64_t>>(0);
  ProgressSampler sampler(progress, admission, done, counters, total);

  ThumbStageInputs stage;
  stage.thumbnails = thumbs;
  stage.db = &db;
  stage.workspace_id = in.workspace_id;
  stage.metadata = in.metadata;
  stage.sidecar = in.sidecar;
  stage.user_id = in.user_id;
  stage.cancel = cancel;
  // The same atomic the sampler reads for thumbsDone, and the one that lets it end by itself at
  // the total.
  stage.decoded = done;
  stage.reader_threads = readers;
  stage.decoder_threads = thumbnail_decoder_threads();
  stage.budget = std::make_shared<ByteBudget>(budget_bytes, cancel);
  stage.roots = in.roots;
  stage.default_root = in.workspace_root;
  stage.keep_updated_at = in.keep_updated_at;
  if (in.metadata) stage.counters = counters;
  auto stats = run_thumbnail_stages(stage);
  sampler.stop();
  if (!stats) return err(stats.error());

  const ThumbnailPhaseStats& s = *stats;
  {
    auto g = progress.lock();
    if (!g.poisoned()) {
      g->thumbsDone = s.processed + s.failed + s.skipped;
      // total was counted before the run, so the results can outnumber it: 103 results for 100
      // counted rows show 103 of 103. A cancelled run with 40 results still shows 40 of 100.
      g->thumbsTotal = std::max(g->thumbsDone, total);
      g->rssMb = sample_rss_mb(admission);
      g->metadataTagsApplied = s.tagsApplied;
      g->metadataTagsCreated = s.tagsCreated;
      g->metadataSidecarApplied = s.sidecarApplied;
    }
  }
  log::info(THUMBNAILS_LOG_TARGET,
            "[PIPELINE] Thumbnail phase complete: processed={}, skipped={}, failed={}, metadata_tags_applied={}, "
            "metadata_tags_created={}, metadata_sidecar_applied={}",
            s.processed, s.skipped, s.failed, s.tagsApplied, s.tagsCreated, s.sidecarApplied);
  // s refers into stats, so the move has to come after its last use.
  return std::move(stats).value();
}

}  // namespace lumora::pipeline
