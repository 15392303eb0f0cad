/*
 * Runs one tagging pass over a workspace, from loading the experts to the final progress state.
 * Candidate rows are read in pages ordered by id, decoded to images on worker threads and passed
 * through a bounded channel to the calling thread, which runs the experts, aggregates their
 * outputs and writes results in batches. Container summaries follow once the images are done.
 * Progress lives in one locked struct that callers can watch, and cancellation is a shared flag
 * checked between rows, pages and containers. run_task is the outer shell that turns errors and
 * exceptions into an "error" state and resets the running flags.
 */
#include "ai_tagging/run.hpp"

#include <chrono>
#include <thread>

#include "ai/preprocess.hpp"
#include "ai/resident.hpp"
#include "ai/runtime.hpp"
#include "ai_tagging/aggregate.hpp"
#include "ai_tagging/containers.hpp"
#include "ai_tagging/storage.hpp"
#include "ai_tagging/tag_rules.hpp"
#include "base/file_read.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "pipeline/channel.hpp"
#include "pipeline/stage_pool.hpp"
#include "thumbnail/layout.hpp"

namespace lumora::ai_tagging {

namespace {

constexpr std::string_view PIPELINE_TARGET = "lumora_lib::ai::pipeline";
constexpr std::string_view COMMANDS_TARGET = "lumora_lib::ai::commands";

std::atomic<bool> g_refuse_decode_threads{false};
std::atomic<std::int64_t> g_pause_poll_ms{1000};

// Runs f on the progress struct while its lock is held, so f should stay short and not call back
// into update. With a poisoned lock the change is dropped and the run carries on, as progress is
// only for display.
template <class F>
void update(const RunContext& ctx, F&& f) {
  auto g = ctx.progress->lock();
  if (g.poisoned()) return;
  f(*g);
}

// A context without a cancel flag counts as never cancelled.
bool cancelled(const RunContext& ctx) { return ctx.cancel && ctx.cancel->load(); }

// Blocks the thread that runs the experts. Decode workers carry on until the output channel fills
// up. A cancel ends the wait too, but the caller still finishes the row it holds and notices the
// flag on the next one.
void pause_while_indexing(const RunContext& ctx) {
  if (!indexing_busy(ctx)) return;
  update(ctx, [](auto& p) { p.state = "paused"; });
  log::info(PIPELINE_TARGET, "[AI] pausing — workspace pipeline active");
  while (indexing_busy(ctx) && !cancelled(ctx))
    std::this_thread::sleep_for(std::chrono::milliseconds(g_pause_poll_ms.load()));
  update(ctx, [](auto& p) { p.state = "running"; });
}

// Touched only by the thread driving the run and copied into the progress struct under its lock,
// so plain integers are enough.
struct Counters {
  std::uint64_t processed = 0, failed = 0, tags = 0, containers = 0;
};

// Recomputes the summary of each container the scan reports as stale, writing them one at a time.
// A cancel stops between containers and is reported through was_cancelled with a successful
// result; an error return means a database step failed.
Result<void, std::string> containers_phase(const RunContext& ctx, const ExpertStamps& stamps, Counters& n,
                                           bool& was_cancelled) {
  update(ctx, [](auto& p) {
    p.state = "containers";
    p.currentName.clear();
  });
  auto stale = scan_containers(*ctx.db, ctx.params);
  if (!stale) return err(stale.error());
  update(ctx, [&](auto& p) { p.containersTotal = stale->size(); });
  auto names = load_tag_names(*ctx.db, ctx.params);
  if (!names) return err("load tag names: " + names.error().display());
  const std::string at = time::now_iso();
  for (const auto& c : *stale) {
    if (cancelled(ctx)) break;
    auto tally = tally_member_tags(*ctx.db, c.kind == "Folder" ? FOLDER_MEMBERS_SQL : CANVAS_MEMBERS_SQL, c.id, *names);
    if (!tally) return err("tally member tags: " + tally.error().display());
    auto summary = summarize_container(c.kind, c.memberCount, *tally, ctx.params.threshold, stamps, c.fp);
    if (auto w = write_container_summary(*ctx.db, summary, at, c.id); !w)
      return err("write container summary: " + w.error().display());
    ++n.containers;
    update(ctx, [&](auto& p) { p.containersProcessed = n.containers; });
  }
  // Tested again after the loop, so a cancel that arrives during the last container also ends the
  // run as "cancelled".
  if (cancelled(ctx)) was_cancelled = true;
  return {};
}

}  // namespace

// Tries the cheapest source first: the thumbnail with the extension recorded on the row, then one
// found on disk under the row's id, then the original image. A row whose root folder is unknown
// has no original to fall back on and gives none.
std::optional<std::filesystem::path> input_file(const RootFolders& roots, const std::filesystem::path& data_dir,
                                                const Candidate& row) {
  if (auto p = ai::ai_input_path(data_dir, row.id, row.thumbnailExt, std::nullopt)) return p;
  if (auto t = thumbnail::find_existing_thumbnail(data_dir / "lumora-thumbnails", row.id)) return t;
  auto root = roots.folder_of(row.rootId);
  if (!root) return std::nullopt;
  return ai::ai_input_path(data_dir, row.id, std::nullopt, image_file_path(*root, row.path, row.name));
}

// Runs on a decode worker. Problems travel in the message's failure text instead of an error
// return, so the receiver still gets the row and can record it. The row is moved into the message
// first, hence m.row from there on.
DecodeMessage decode_row(const RootFolders& roots, const std::filesystem::path& data_dir, Candidate row) {
  DecodeMessage m{std::move(row), std::nullopt, {}, false};
  auto path = input_file(roots, data_dir, m.row);
  if (!path) {
    m.failure = "no decodable input (missing thumbnail + original)";
    m.noInput = true;
    return m;
  }
  // Opened as a regular file only: a FIFO or a device never blocks a thread.
  auto bytes = read_regular_file(*path);
  if (!bytes) {
    m.failure = "open " + path->string() + ": " + bytes.error().message();
    return m;
  }
  auto img = ai::decode_rgb_bytes(*bytes, *path);
  if (!img) m.failure = img.error();
  else m.image = std::move(*img);
  return m;
}

// Collects the whole page before returning, so the reader is not kept checked out while images are
// decoded and results written. One unreadable row fails the whole page.
Result<std::vector<Candidate>, db::DbError> fetch_candidates(db::WorkspaceDb& db, const std::string& sql,
                                                             const std::vector<db::Value>& values) {
  auto reader = db.checkout_reader();
  if (!reader) return Err<db::DbError>{reader.error()};
  auto st = (*reader)->prepare_cached(sql);
  if (!st) return Err<db::DbError>{st.error()};
  if (auto b = st->bind_all(values); !b) return Err<db::DbError>{b.error()};
  std::vector<Candidate> rows;
  for (;;) {
    auto row = st->step();
    if (!row) return Err<db::DbError>{row.error()};
    if (!*row) break;
    auto c = read_candidate(*st);
    if (!c) return Err<db::DbError>{c.error()};
    rows.push_back(std::move(*c));
  }
  return rows;
}

void refuse_decode_threads_for_tests(bool refuse) { g_refuse_decode_threads.store(refuse); }
void set_pause_poll_for_tests(std::chrono::milliseconds interval) { g_pause_poll_ms.store(interval.count()); }

// True while an indexing run is under way. The inner block releases the progress lock before the
// slot is probed, so the two are not held together. Without a slot to probe, the phase alone
// decides.
bool indexing_busy(const RunContext& ctx) {
  if (!ctx.indexProgress) return false;
  {
    auto g = ctx.indexProgress->lock();
    if (g.poisoned()) return false;
    if (g->phase == "idle" || g->phase == "done") return false;
  }
  // A phase left behind by a run that failed is no reason to wait: only a
  // run holding the slot is.
  if (!ctx.indexSlot) return true;
  return !ctx.indexSlot->try_acquire().has_value();
}

// Returns success for a finished and for a cancelled run alike; the progress state tells them
// apart. Errors leave the state as it was, and run_task sets "error".
Result<void, std::string> run_pipeline(const RunContext& ctx) {
  const auto& params = ctx.params;
  update(ctx, [&](auto& p) {
    p.state = "loading";
    p.experts = params.experts;
  });
  auto loaded = ai::load_experts(ctx.appData, params.experts, ai::inference_thread_count());
  if (!loaded) return err(loaded.error());
  ai::ExpertList experts = std::move(*loaded);
  ExpertStamps stamps;
  // Versions come from the experts actually loaded, and these stamps go into both the image
  // results and the container summaries.
  for (const auto& e : experts) stamps[std::string(e->id())] = std::string(e->version());
  const CompiledTagRules rules = compile_tag_rules(load_tag_rules(ctx.appData));
  auto total = count_candidates(*ctx.db, params);
  if (!total) return err(total.error());
  update(ctx, [&](auto& p) {
    p.state = "running";
    p.total = *total;
  });

  const auto start = std::chrono::steady_clock::now();
  const std::filesystem::path data_dir = params.dataDir ? *params.dataDir : params.workspaceRoot;
  std::vector<InferredResult> batch;
  batch.reserve(RESULT_BATCH);
  Counters n;
  std::string cursor;
  bool was_cancelled = false;
  const auto where = candidate_where(params);
  // Pages continue from the last id seen instead of an OFFSET: rows written during the run may
  // stop matching the filter, and an offset would then skip candidates.
  const std::string page_sql = "SELECT " + std::string(CANDIDATE_COLUMNS) + " FROM entities WHERE " + where.sql +
                               " AND id > ? ORDER BY id LIMIT " + std::to_string(CANDIDATE_PAGE);

  for (;;) {
    if (cancelled(ctx)) {
      was_cancelled = true;
      break;
    }
    auto values = where.values;
    // The cursor is bound last because its placeholder follows those of the filter.
    values.emplace_back(cursor);
    auto page = fetch_candidates(*ctx.db, page_sql, values);
    if (!page) return err("fetch candidates: " + page.error().display());
    if (page->empty()) break;
    // Must be taken before the loop below moves the rows out of the page.
    cursor = page->back().id;

    // The page, highest id first, feeds the two decode threads.
    auto [in_tx, in_rx] = pipeline::make_channel<Candidate>(page->size());
    for (auto it = page->rbegin(); it != page->rend(); ++it) in_tx.send(std::move(*it));
    in_tx.close();
    auto [out_tx, out_rx] = pipeline::make_channel<DecodeMessage>(DECODE_QUEUE);
    // Workers hold references to this flag, the output sender and data_dir, so the pool has to be
    // joined before the loop body ends. That is why a failed write below is kept in failure and
    // returned only after the join.
    std::atomic<bool> receiver_gone{false};
    pipeline::ChannelSender<DecodeMessage>* out = &out_tx;
    if (g_refuse_decode_threads.load()) return err("start decode threads: refused");
    auto pool = pipeline::StagePool<Candidate>::start(
        {"ai-decode", DECODE_THREADS, true}, std::move(in_rx),
        [&ctx, &data_dir, out, &receiver_gone](Candidate row) {
          if (receiver_gone.load()) return;
          // A failed send means the receiver has closed. The flag then lets the workers drain the
          // remaining rows without decoding them.
          if (!out->send(decode_row(ctx.roots, data_dir, std::move(row)))) receiver_gone.store(true);
        },
        [out] { out->close(); });
    if (!pool) return err("start decode threads: " + pool.error());

    bool stop = false;
    Result<void, std::string> failure;
    while (auto msg = out_rx.recv()) {
      if (cancelled(ctx)) {
        was_cancelled = stop = true;
        break;
      }
      pause_while_indexing(ctx);
      update(ctx, [&](auto& p) { p.currentName = msg->row.name; });
      if (!msg->image) {
        log::debug(PIPELINE_TARGET, "[AI] decode failed for {}: {}", msg->row.id, msg->failure);
        // An undecodable row is still written, with the current stamp and its old tag text kept.
        // It counts as failed but not as processed, and does not trigger a flush, so the batch can
        // grow past RESULT_BATCH until the next decoded row.
        ++n.failed;
        InferredResult r;
        r.id = msg->row.id;
        r.inferredStamp = build_inferred_stamp(stamps, std::nullopt);
        r.inferredTagsText = msg->row.inferredTagsText;
        batch.push_back(std::move(r));
        continue;
      }
      std::vector<ai::experts::ExpertOutput> outputs;
      // One expert failing on an image is logged and the others' outputs are still used. If all
      // fail, the row counts as both failed and processed: 10 rows with 2 undecodable and 1
      // without outputs give processed 8, failed 3.
      for (auto& e : experts) {
        auto o = e->run(*msg->image);
        if (o) outputs.push_back(std::move(*o));
        else log::warn(PIPELINE_TARGET, "[AI][{}] {}: {}", e->id(), msg->row.id, o.error());
      }
      if (outputs.empty()) ++n.failed;
      InferredResult r = aggregate_image(outputs, params.threshold, stamps, msg->row.inferredTagsText, rules);
      r.id = msg->row.id;
      // Counted before r is moved into the batch.
      const std::uint64_t lines = count_tag_lines(r.inferredTagsText);
      const bool full = batch.size() >= RESULT_BATCH - 1;
      batch.push_back(std::move(r));
      ++n.processed;
      if (full) {
        if (auto w = flush_results(*ctx.db, batch); !w) {
          failure = std::move(w);
          stop = true;
          break;
        }
      }
      std::optional<std::uint32_t> eta;
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // Held back until the rate means something. With 20 of 100 rows processed in 10 s, the rate
      // is 2 per second and the 80 left give 40 s. The total was counted up front, so processed
      // may pass it; the test avoids unsigned wraparound, and the clamp keeps the cast in range.
      if (n.processed >= 5 && elapsed > 1.0) {
        const double rate = static_cast<double>(n.processed) / elapsed;
        const double remaining = n.processed > *total ? 0.0 : static_cast<double>(*total - n.processed);
        eta = static_cast<std::uint32_t>(std::clamp(remaining / std::max(rate, 0.01), 0.0, 4294967295.0));
      }
      n.tags += lines;
      update(ctx, [&](auto& p) {
        p.processed = n.processed;
        p.failed = n.failed;
        p.tagsGenerated = n.tags;
        p.etaSeconds = eta;
      });
    }
    // Closing before the join matters after an early break: a worker waiting to send into a full
    // channel would otherwise never finish.
    out_rx.close();
    (*pool)->join();
    if ((*pool)->panicked()) log::error(PIPELINE_TARGET, "[AI] a decode worker panicked");
    if (!failure) return failure;
    if (stop) break;
  }

  // Also reached after a cancel, so rows already tagged but not yet flushed are kept.
  if (auto w = flush_results(*ctx.db, batch); !w) return w;
  // The container phase needs only the stamps, so the experts are let go before it starts.
  experts.clear();
  if (!was_cancelled)
    if (auto c = containers_phase(ctx, stamps, n, was_cancelled); !c) return c;

  update(ctx, [&](auto& p) {
    p.state = was_cancelled ? "cancelled" : "done";
    p.processed = n.processed;
    p.failed = n.failed;
    p.containersProcessed = n.containers;
    p.etaSeconds.reset();
    p.currentName.clear();
  });
  return {};
}

void run_task(RunContext ctx, std::shared_ptr<std::atomic<bool>> running,
              std::shared_ptr<std::atomic<bool>> pipeline_active) {
  // Resets both flags on every return path. Being a local destructor, it runs after the final
  // progress state is set, so whoever sees the flags drop finds "done", "cancelled" or "error"
  // already there. Either pointer may be null.
  struct Clear {
    std::shared_ptr<std::atomic<bool>> a, b;
    ~Clear() {
      if (a) a->store(false);
      if (b) b->store(false);
    }
  } clear{running, pipeline_active};
  Result<void, std::string> r = err(std::string("tagging run failed"));
  try {
    r = run_pipeline(ctx);
  } catch (const std::exception& e) {
    r = err(std::string("tagging run failed: ") + e.what());
  }
  if (!r) {
    log::error(COMMANDS_TARGET, "[AI] pipeline failed: {}", r.error());
    update(ctx, [&](auto& p) {
      p.state = "error";
      p.error = r.error();
    });
  }
}

}  // namespace lumora::ai_tagging
