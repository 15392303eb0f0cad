/*
 * Moves a workspace's images through a chain of stages: paged rows, file bytes, extracted
 * metadata, database writes. run_metadata_rescan owns the channels, the two pools, the writer
 * thread and the progress reporter, and feeds the first channel itself. The stages meet in the
 * channels, in a byte budget that limits how much file data is in flight, and in one set of atomic
 * counters that the reporter copies out. Shutdown has to follow the direction of the data, since a
 * stage keeps waiting until the channel it reads is closed.
 */
#include "pipeline/rescan.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "db/commands/apply_metadata.hpp"
#include "db/sqlite.hpp"
#include "base/log.hpp"
#include "pipeline/stage_pool.hpp"
#include "pipeline/storage.hpp"
#include "pipeline/thumb_stages.hpp"
#include "thumbnail/layout.hpp"

namespace lumora::pipeline {

using namespace metadata;

namespace fs = std::filesystem;
using pipeline::BudgetPermit;
using pipeline::ChannelReceiver;
using pipeline::ChannelSender;
using pipeline::is_cancelled;
using pipeline::PipelineProgress;

namespace {

// The page queries and COUNT_SQL share one filter. It has to stay the same in all three, or the
// progress total no longer matches the rows that are fed.
constexpr std::string_view FIRST_PAGE_SQL =
    "SELECT id, path, name, rootId FROM entities WHERE workspaceId = ?1 AND kind = 'file' AND fileType = 'image' "
    "AND deletedAt IS NULL ORDER BY id ASC LIMIT ?2";
// Continues after the last id seen instead of using an offset, so rows added or deleted between
// two pages do not shift the ones still to come.
constexpr std::string_view NEXT_PAGE_SQL =
    "SELECT id, path, name, rootId FROM entities WHERE workspaceId = ?1 AND kind = 'file' AND fileType = 'image' "
    "AND deletedAt IS NULL AND id > ?2 ORDER BY id ASC LIMIT ?3";
constexpr std::string_view COUNT_SQL =
    "SELECT COUNT(*) FROM entities WHERE workspaceId = ?1 AND kind = 'file' AND fileType = 'image' AND deletedAt IS "
    "NULL";
constexpr auto PROGRESS_PERIOD = std::chrono::milliseconds(300);

// Carries the error of a result of any value type into a function that returns another type.
template <class T>
Err<db::DbError> fail(Result<T, db::DbError>&& r) {
  return Err<db::DbError>{std::move(r).error()};
}

// A NULL column and a failed read both come out as an empty string, so neither stops the page.
std::string text_or_empty(const Result<std::optional<std::string_view>, db::DbError>& v) {
  return v && *v ? std::string(**v) : std::string();
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const RescanResult& r) {
  j = nlohmann::ordered_json::object();
  j["scanned"] = r.scanned;
  j["tagsApplied"] = r.tagsApplied;
  j["tagsCreated"] = r.tagsCreated;
  j["ratingsApplied"] = r.ratingsApplied;
  j["descriptionsApplied"] = r.descriptionsApplied;
  j["creatorsApplied"] = r.creatorsApplied;
  j["sourcesApplied"] = r.sourcesApplied;
  j["errors"] = r.errors;
  // JSON has no infinity or NaN. Both arms are built as ordered_json because the conditional needs
  // one common type.
  j["elapsedSecs"] = std::isfinite(r.elapsedSecs) ? nlohmann::ordered_json(r.elapsedSecs) : nlohmann::ordered_json(nullptr);
}

// ---- paging ---------------------------------------------------------------------

Result<std::vector<RescanRow>, db::DbError> fetch_rescan_page(db::WorkspaceDb& db, const std::string& workspace_id,
                                                              const std::optional<std::string>& after) {
  auto reader = db.checkout_reader();
  if (!reader) return fail(std::move(reader));
  auto st = (*reader)->prepare_cached(after ? NEXT_PAGE_SQL : FIRST_PAGE_SQL);
  if (!st) return fail(std::move(st));
  // The limit's index depends on the query: without after it is bound at 2, with after the id
  // takes 2 and the limit 3. Elements of a braced list are evaluated left to right, so the
  // increments are well ordered.
  int i = 1;
  db::DbStatus binds[] = {st->bind_text(i++, workspace_id), after ? st->bind_text(i++, *after) : db::DbStatus(),
                          st->bind_int64(i, std::int64_t(RESCAN_PAGE_SIZE))};
  for (auto& b : binds)
    if (!b) return fail(std::move(b));
  std::vector<RescanRow> rows;
  for (;;) {
    auto step = st->step();
    if (!step) return fail(std::move(step));
    if (!*step) break;
    // The id is the one column whose failed read ends the page, since the caller also uses it as
    // the paging cursor.
    auto id = st->get_text(0);
    if (!id) return fail(std::move(id));
    RescanRow row;
    row.id = std::string(*id);
    row.path = text_or_empty(st->get_optional_text(1));
    row.name = text_or_empty(st->get_optional_text(2));
    if (auto root = st->get_optional_text(3); root && *root) row.rootId = std::string(**root);
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::uint64_t, db::DbError> count_rescan_images(db::WorkspaceDb& db, const std::string& workspace_id) {
  auto reader = db.checkout_reader();
  if (!reader) return fail(std::move(reader));
  auto st = (*reader)->prepare(COUNT_SQL);
  if (!st) return fail(std::move(st));
  if (auto b = st->bind_text(1, workspace_id); !b) return fail(std::move(b));
  auto step = st->step();
  if (!step) return fail(std::move(step));
  auto n = st->get_int64(0);
  if (!n) return fail(std::move(n));
  // Without the clamp, a count of -1 would turn into 18446744073709551615 in the unsigned result.
  return std::uint64_t(std::max<std::int64_t>(*n, 0));
}

RescanWork rescan_work_for(const RescanRow& row, const std::map<std::string, std::string>& roots,
                           const std::string& workspace_root) {
  // Points at either string instead of copying it; both belong to the caller and outlive this
  // call.
  const std::string* root = &workspace_root;
  if (row.rootId)
    if (auto it = roots.find(*row.rootId); it != roots.end()) root = &it->second;
  RescanWork w;
  w.id = row.id;
  w.path = pipeline::thumbnail_source_path(*root, row.path, row.name);
  // Taken from the name, not the path, and lower-cased here, which reads_bytes relies on:
  // "IMG.JPG" gives "jpg".
  w.extension = thumbnail::lower_extension(fs::path(row.name)).value_or("");
  return w;
}

// ---- the writer's transaction ---------------------------------------------------

Result<void, db::DbError> apply_rescan_chunk(db::WorkspaceDb& db, const RescanApplyOptions& o,
                                             RescanCounters& counters, const std::vector<RescanOutcome>& chunk) {
  auto writer = db.lock_writer();
  if (!writer) return fail(std::move(writer));
  db::Connection& conn = **writer;
  auto tx = db::Transaction::begin(conn);
  if (!tx) return fail(std::move(tx));
  for (const RescanOutcome& item : chunk) {
    // Failed outcomes were already logged or counted upstream, and images without metadata have
    // nothing to write.
    if (item.failed || !item.metadata) continue;
    // The lambda gives the savepoint its own scope, so it is closed on every way out before the
    // next image opens one under the same name.
    auto applied = [&]() -> Result<db::commands::ApplyExtractedMetadataResult, db::DbError> {
      auto sp = db::Savepoint::begin(conn, "rescan_image");
      if (!sp) return fail(std::move(sp));
      auto r = db::commands::apply_extracted_metadata(conn, o.workspace_id, item.id, *item.metadata, o.apply_tags,
                                                      o.apply_sidecar, o.user_id);
      if (!r) return r;  // the savepoint's destructor rolls the image back
      if (auto c = sp->commit(); !c) return fail(std::move(c));
      return r;
    }();
    // One image's failure costs only that image. Its savepoint is already undone here, so the loop
    // can go on inside the same transaction.
    if (!applied) {
      log::warn(RESCAN_LOG_TARGET, "[RESCAN] apply failed for {} in ws {}: {}", item.id, o.workspace_id,
                applied.error().display());
      counters.errors.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    counters.tagsApplied.fetch_add(applied->appliedTagIds.size(), std::memory_order_relaxed);
    counters.tagsCreated.fetch_add(applied->createdTagIds.size(), std::memory_order_relaxed);
    if (applied->appliedRating) counters.ratings.fetch_add(1, std::memory_order_relaxed);
    if (applied->appliedDescription) counters.descriptions.fetch_add(1, std::memory_order_relaxed);
    if (applied->appliedCreator) counters.creators.fetch_add(1, std::memory_order_relaxed);
    if (applied->appliedSourceName) counters.sources.fetch_add(1, std::memory_order_relaxed);
    // Counts images, not fields: one that received both a rating and a creator adds 1 here and 1
    // to each of those two counters.
    if (applied->appliedRating || applied->appliedDescription || applied->appliedCreator || applied->appliedSourceName)
      counters.sidecarRows.fetch_add(1, std::memory_order_relaxed);
  }
  // SQLite can leave a transaction open when COMMIT fails, for example when the database is busy.
  // The rollback returns the shared writer connection without one.
  if (auto c = tx->commit(); !c) {
    (void)tx->rollback();
    return fail(std::move(c));
  }
  // A chunk in which no image had metadata counts too, as its transaction was also committed.
  counters.chunksCommitted.fetch_add(1, std::memory_order_relaxed);
  return {};
}

// ---- reader and decode jobs ----------------------------------------------------

namespace {
// Compares exactly, so the extension has to be lower case already.
bool reads_bytes(const std::string& ext) { return ext == "jpg" || ext == "jpeg" || ext == "png"; }
}  // namespace

void rescan_read_item(const RescanStageContext& ctx, ChannelSender<RescanRead>& out, RescanWork work) {
  if (is_cancelled(ctx.cancel)) return;
  std::error_code ec;
  if (!reads_bytes(work.extension)) {
    // Even an item without bytes needs a permit, because RescanRead carries one through to the
    // decode stage. No permit means the wait has ended without a reservation, and the item is
    // dropped.
    auto permit = pipeline::byte_budget_acquire(ctx.budget, 0);
    if (!permit) return;
    const bool exists = fs::exists(work.path, ec);
    const RescanReadKind kind = exists ? RescanReadKind::Unsupported : RescanReadKind::Missing;
    out.send(RescanRead{std::move(work), kind, {}, std::move(*permit)});
    return;
  }
  const std::uintmax_t size = fs::file_size(work.path, ec);
  // Reserved before the file is read, so that waiting readers hold no file data. If the size is
  // unknown the request is for 0, and the read that follows decides whether the file is missing.
  auto permit = pipeline::byte_budget_acquire(ctx.budget, ec ? 0 : std::uint64_t(size));
  if (!permit) return;
  auto bytes = thumbnail::read_file_capped(work.path, work.extension);
  if (!bytes) {
    // Logged before the send below, which moves the work item and its path away.
    log::warn(RESCAN_LOG_TARGET, "[RESCAN] read error on {}: {}", work.path, bytes.error().message());
    out.send(RescanRead{std::move(work), RescanReadKind::Missing, {}, std::move(*permit)});
    return;
  }
  out.send(RescanRead{std::move(work), RescanReadKind::Bytes, std::move(bytes->bytes), std::move(*permit)});
}

// Turns each kind of read into one outcome. Missing files and failed extractions are counted as
// errors and marked failed; unsupported files pass through with no metadata and no error. An item
// dropped by cancellation is not counted as processed.
void rescan_extract_item(const RescanStageContext& ctx, ChannelSender<RescanOutcome>& out, RescanRead read) {
  if (is_cancelled(ctx.cancel)) return;
  RescanCounters& counters = *ctx.counters;
  RescanOutcome outcome{read.work.id, std::nullopt, false};
  switch (read.kind) {
    case RescanReadKind::Missing:
      counters.errors.fetch_add(1, std::memory_order_relaxed);
      outcome.failed = true;
      break;
    case RescanReadKind::Unsupported: break;
    case RescanReadKind::Bytes: {
      auto m = extract_metadata_from_bytes(read.work.extension, read.bytes);
      if (!m) {
        log::warn(RESCAN_LOG_TARGET, "[RESCAN] extract error on {}: {}", read.work.path, m.error().display());
        counters.errors.fetch_add(1, std::memory_order_relaxed);
        outcome.failed = true;
      } else if (!m->empty()) {
        // Empty metadata is left unset, so the writer skips the image although it still counts as
        // processed.
        outcome.metadata = std::move(m).value();
      }
      break;
    }
  }
  read.bytes = {};
  // Sent while the permit is still held: when the results channel is full, the reservation stays
  // taken and readers are slowed down in turn.
  out.send(std::move(outcome));
  counters.processed.fetch_add(1, std::memory_order_relaxed);
  pipeline::byte_budget_release(std::move(read.permit));
}

// ---- the run -------------------------------------------------------------------

namespace {

// The thumbnail fields of the record carry the image counts of this run. Each counter is loaded on
// its own, so figures published while the stages are working may be slightly out of step with one
// another.
void publish(Mutex<PipelineProgress>& progress, const RescanCounters& c, std::uint64_t total, std::uint32_t rss) {
  auto p = progress.lock();
  if (p.poisoned()) return;
  p->thumbsDone = c.processed.load(std::memory_order_relaxed);
  p->thumbsTotal = total;
  p->rssMb = rss;
  p->metadataTagsApplied = c.tagsApplied.load(std::memory_order_relaxed);
  p->metadataTagsCreated = c.tagsCreated.load(std::memory_order_relaxed);
  p->metadataSidecarApplied = c.sidecarRows.load(std::memory_order_relaxed);
}

// Copies the counters into the record every period until stopped or every
// image is processed. Stopped and joined on every way out of the run, so no
// reporter writes into a later run's record.
class ProgressReporter {
 public:
  ProgressReporter(Mutex<PipelineProgress>& progress, pipeline::AdmissionState& admission,
                   const RescanCounters& counters, std::uint64_t total)
      : thread_([this, &progress, &admission, &counters, total] {
          std::unique_lock lk(mu_);
          // The predicate covers spurious wake-ups and a stop that arrives before the wait begins;
          // both would otherwise be mishandled.
          while (!cv_.wait_for(lk, PROGRESS_PERIOD, [this] { return finished_; })) {
            // Publishing takes the progress lock and samples memory, so mu_ is released meanwhile
            // and stop can set its flag without waiting for that.
            lk.unlock();
            publish(progress, counters, total, pipeline::sample_rss_mb(admission));
            // With a total of 0 this holds at the first tick and the thread ends. Writes may still
            // be pending when all images are processed; the final publish in run_metadata_rescan
            // brings in their counts.
            const bool all = counters.processed.load(std::memory_order_relaxed) >= total;
            lk.lock();
            if (all) break;
          }
        }) {}
  ~ProgressReporter() { stop(); }
  // Can be called twice: the run stops the reporter explicitly, and the destructor then finds the
  // thread already joined.
  void stop() {
    {
      std::lock_guard lk(mu_);
      finished_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool finished_ = false;
  std::thread thread_;  // last: starts after the members it uses
};

// Leaves one processor free where it can: 8 processors give 7 decoders, while 1 gives 1.
std::uint32_t default_decoders() {
  const std::uint32_t cpus = pipeline::machine_facts().cpu_count;
  return cpus > 1 ? cpus - 1 : 1;
}

}  // namespace

Result<RescanRunCounts, std::string> run_metadata_rescan(const RescanInputs& in, Mutex<PipelineProgress>& progress,
                                                         pipeline::AdmissionState& admission,
                                                         const pipeline::CancelToken& cancel) {
  {
    // Done before the reporter starts, so its first tick cannot be wiped out by this reset.
    // publish never writes scanned or inserted, so an earlier run's values for them are cleared
    // only here.
    auto p = progress.lock();
    if (!p.poisoned()) {
      pipeline::set_progress_phase(*p, pipeline::PipelinePhase::Rescan);
      p->scanned = p->inserted = p->thumbsDone = 0;
      p->metadataTagsApplied = p->metadataTagsCreated = p->metadataSidecarApplied = 0;
      p->thumbsTotal = in.image_count;
      p->rssMb = pipeline::sample_rss_mb(admission);
    }
  }
  auto counters = std::make_shared<RescanCounters>();
  ProgressReporter reporter(progress, admission, *counters, in.image_count);

  const std::uint64_t budget_bytes =
      in.budget_bytes ? in.budget_bytes
                      : pipeline::byte_budget_capacity(pipeline::machine_facts().physical_memory_bytes);
  auto budget = std::make_shared<pipeline::ByteBudget>(budget_bytes, cancel);
  // A configured concurrency of 0 would leave the rows channel without a reader.
  const std::uint32_t readers = std::max<std::uint32_t>(in.read_concurrency, 1);
  log::info(RESCAN_LOG_TARGET,
            "[RESCAN] metadata rescan starting: {} images (read_concurrency={}, byte_budget={} MiB)", in.image_count,
            readers, budget->capacity() >> 20);

  // The pool lambdas hold ctx and the senders by reference. All of them are declared before the
  // pools and so are destroyed after them.
  const RescanStageContext ctx{cancel, budget, counters};
  auto rows = pipeline::make_channel<RescanWork>(RESCAN_ROWS_QUEUE);
  auto reads = pipeline::make_channel<RescanRead>(RESCAN_READS_QUEUE);
  auto results = pipeline::make_channel<RescanOutcome>(RESCAN_RESULTS_QUEUE);
  ChannelSender<RescanWork>& rows_tx = rows.first;
  ChannelSender<RescanRead>& reads_tx = reads.first;
  ChannelSender<RescanOutcome>& results_tx = results.first;

  const RescanApplyOptions apply{in.workspace_id, in.user_id, in.apply_tags, in.apply_sidecar};
  std::atomic<bool> writer_panicked{false};
  // The sole consumer of the results, so chunks are applied one after another. With 12,000
  // outcomes it flushes at 5,000 and 10,000, and the last 2,000 go in the flush after the loop.
  std::thread writer([&, rx = std::move(results.second)]() mutable {
    try {
      std::vector<RescanOutcome> buffer;
      buffer.reserve(RESCAN_CHUNK);
      auto flush = [&] {
        if (buffer.empty()) return;
        // A chunk that fails as a whole is logged and counted, and the writer goes on with the
        // next one.
        if (auto r = apply_rescan_chunk(*in.db, apply, *counters, buffer); !r) {
          log::error(RESCAN_LOG_TARGET, "[RESCAN] chunk apply failed: {}", r.error().display());
          counters->errors.fetch_add(buffer.size(), std::memory_order_relaxed);
        }
        buffer.clear();
      };
      while (auto outcome = rx.recv()) {
        buffer.push_back(std::move(*outcome));
        if (buffer.size() >= RESCAN_CHUNK) flush();
      }
      flush();
    } catch (...) {
      // An exception leaving a thread function would end the process, so it is kept as a flag and
      // reported after the join.
      writer_panicked.store(true, std::memory_order_release);
    }
    // Also reached after an exception, so the receiving end is closed when nobody drains the
    // results any more.
    rx.close();
  });
  // Ends the writer (and, through it, the reporter's last figures) on every
  // way out below.
  struct JoinWriter {
    // Destroying a std::thread that is still joinable terminates the process. Being declared after
    // the thread, this guard runs before the thread's own destructor.
    std::thread& t;
    ~JoinWriter() {
      if (t.joinable()) t.join();
    }
  } join_writer{writer};

  using DecodePool = pipeline::StagePool<RescanRead>;
  using ReaderPool = pipeline::StagePool<RescanWork>;
  auto decoders = DecodePool::start(
      {"rescan-decode", in.decode_threads ? in.decode_threads : default_decoders(), false}, std::move(reads.second),
      [&ctx, &results_tx](RescanRead r) { rescan_extract_item(ctx, results_tx, std::move(r)); },
      [&results_tx] { results_tx.close(); });
  if (!decoders) {
    // No decoder exists to close the results, so it is done here; otherwise the writer would wait
    // in recv and the guard above would never finish joining.
    results_tx.close();
    return err("build decode pool: " + decoders.error());
  }
  auto reader_pool = ReaderPool::start(
      {"rescan-reader", readers, false}, std::move(rows.second),
      [&ctx, &reads_tx](RescanWork w) { rescan_read_item(ctx, reads_tx, std::move(w)); },
      [&reads_tx] { reads_tx.close(); });
  if (!reader_pool) {
    // The decoders are already running but have no readers to close their input. Closing it by
    // hand lets them end, and the last one closes the results for the writer.
    reads_tx.close();
    (*decoders)->join();
    return err("build reader pool: " + reader_pool.error());
  }

  std::optional<std::string> page_error;
  std::optional<std::string> after;
  while (!is_cancelled(cancel)) {
    auto page = fetch_rescan_page(*in.db, in.workspace_id, after);
    if (!page) {
      // Kept instead of returned, so that rows already fed still pass through the stages and are
      // committed first.
      page_error = "fetch page: " + page.error().display();
      break;
    }
    // A short page does not end the loop, only an empty one: 120,000 images take pages of 50,000,
    // 50,000 and 20,000, then a fourth, empty fetch.
    if (page->empty()) break;
    after = page->back().id;
    bool open = true;
    for (const RescanRow& row : *page) {
      // send blocks while the channel is full and returns false once it is closed. That answer is
      // kept in open, because this break leaves only the inner loop.
      if (is_cancelled(cancel) || !(open = rows_tx.send(rescan_work_for(row, in.roots, in.workspace_root)))) break;
    }
    if (!open || is_cancelled(cancel)) break;
  }

  // Closing the rows ends the readers, whose last thread closes the reads,
  // which ends the decoders, whose last thread closes the results, which
  // makes the writer flush its last chunk.
  rows_tx.close();
  (*reader_pool)->join();
  (*decoders)->join();
  writer.join();
  // Stopped before the last publish, so a late tick cannot overwrite the final figures.
  reporter.stop();
  // A failed stage is reported ahead of a page error, and in either case the counts are not
  // returned, though chunks already committed remain in the database.
  if ((*reader_pool)->panicked()) return err("reader stage panicked");
  if ((*decoders)->panicked()) return err("decode stage panicked");
  if (writer_panicked.load(std::memory_order_acquire)) return err("writer thread panicked");
  if (page_error) return err(*page_error);

  const RescanCounters& c = *counters;
  const std::uint64_t processed = c.processed.load();
  // Images added after the count was taken can make processed larger than image_count. With 100
  // counted and 103 processed the total becomes 103, so progress does not pass its own total.
  publish(progress, c, std::max(in.image_count, processed), pipeline::sample_rss_mb(admission));
  RescanRunCounts out;
  out.result.scanned = processed;
  out.result.tagsApplied = c.tagsApplied.load();
  out.result.tagsCreated = c.tagsCreated.load();
  out.result.ratingsApplied = c.ratings.load();
  out.result.descriptionsApplied = c.descriptions.load();
  out.result.creatorsApplied = c.creators.load();
  out.result.sourcesApplied = c.sources.load();
  out.result.errors = c.errors.load();
  out.chunksCommitted = c.chunksCommitted.load();
  return out;
}

}  // namespace lumora::pipeline
