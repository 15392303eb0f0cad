/*
 * Stores thumbnail results in the database from a single consumer loop. run_thumbnail_writer
 * gathers results into chunks, flush_thumbnail_batch passes each chunk on, and
 * write_thumbnail_results writes it in one transaction: first the image rows, then the extracted
 * metadata. A failed row update fails the chunk and ends the run, while failed metadata costs only
 * that image its metadata. Tag and sidecar totals grow only after a commit.
 */
#include "pipeline/thumb_writer.hpp"

#include "db/commands/apply_metadata.hpp"
#include "base/log.hpp"
#include "metadata/extractor.hpp"
#include "base/time.hpp"

namespace lumora::pipeline {

using db::DbError;
using thumbnail::ThumbnailResult;

namespace {

// A NULL width, height or updatedAt keeps the stored value through COALESCE; the hash, features,
// palette and extension are overwritten even with NULL.
constexpr const char* UPDATE_SQL =
    "UPDATE entities SET phash = ?1, visualFeatures = ?2, colorPalette = ?3, thumbnailExt = ?4, thumbnailHashed = 1, "
    "width = COALESCE(?5, width), height = COALESCE(?6, height), updatedAt = COALESCE(?7, updatedAt) WHERE id = ?8";

// A status other than these four is not counted at all.
void count_status(ThumbnailPhaseStats& s, const std::string& status) {
  if (status == "ok") ++s.processed;
  else if (status == "error" || status == "unsupported") ++s.failed;
  else if (status == "skipped") ++s.skipped;
}

db::DbStatus bind_opt_text(db::Statement& st, int i, const std::optional<std::string>& v) {
  return v ? st.bind_text(i, *v) : st.bind_null(i);
}
db::DbStatus bind_opt_u32(db::Statement& st, int i, const std::optional<std::uint32_t>& v) {
  return v ? st.bind_int64(i, *v) : st.bind_null(i);
}

// "FAILED" is neither NULL nor empty, so a broken image leaves the pending set instead of being
// retried on each run. A status outside the four stores a NULL phash, which keeps the row pending.
// All eight parameters are bound on each call, NULL included, so no value of the previous row can
// linger in the reused statement.
db::DbStatus update_row(db::Statement& st, const ThumbnailResult& r, const std::string& write_time) {
  std::optional<std::string> phash;
  if (r.status == "ok" || r.status == "skipped") phash = r.phash;
  else if (r.status == "error" || r.status == "unsupported") phash = "FAILED";
  db::DbStatus s = st.reset();
  if (s) s = bind_opt_text(st, 1, phash);
  if (s) s = bind_opt_text(st, 2, r.visual_features);
  if (s) s = bind_opt_text(st, 3, r.color_palette);
  if (s) s = bind_opt_text(st, 4, r.thumbnail_ext);
  if (s) s = bind_opt_u32(st, 5, r.width);
  if (s) s = bind_opt_u32(st, 6, r.height);
  if (s) s = write_time.empty() ? st.bind_null(7) : st.bind_text(7, write_time);
  if (s) s = st.bind_text(8, r.id);
  if (!s) return s;
  // An id that matches no row changes nothing and is not an error.
  auto done = st.step();
  if (!done) return Err<DbError>{done.error()};
  return {};
}

// One image's metadata inside its own savepoint, so a failure part-way
// leaves none of its writes for the chunk's commit.
Result<db::commands::ApplyExtractedMetadataResult, DbError> apply_one(
    db::Connection& tx, const ThumbnailResult& r, bool apply_tags, bool apply_sidecar,
    const std::string& workspace_id, const std::optional<std::string>& user_id) {
  // The caller must have checked that extracted_metadata is present. Text that does not parse is
  // refused before the savepoint opens.
  auto extracted = metadata::extracted_metadata_from_json_text(r.extracted_metadata->dump());
  if (!extracted) return Err<DbError>{DbError::other("extracted metadata: " + extracted.error())};
  auto sp = db::Savepoint::begin(tx, "thumb_metadata");
  if (!sp) return Err<DbError>{sp.error()};
  auto applied = db::commands::apply_extracted_metadata(tx, workspace_id, r.id, *extracted, apply_tags,
                                                        apply_sidecar, user_id);
  if (!applied) return applied;  // the savepoint rolls back on destruction
  if (auto c = sp->commit(); !c) return Err<DbError>{c.error()};
  return applied;
}

}  // namespace

Result<ThumbnailWriteCounts, DbError> write_thumbnail_results(db::WorkspaceDb& db,
                                                              std::span<const ThumbnailResult> chunk,
                                                              const std::string& write_time, bool apply_tags,
                                                              bool apply_sidecar, const std::string& workspace_id,
                                                              const std::optional<std::string>& user_id) {
  auto conn = db.lock_writer();
  if (!conn) return Err<DbError>{conn.error()};
  db::Connection& c = **conn;
  // Immediate mode takes the database's write lock up front, so contention shows here and not
  // halfway through the chunk. tx is declared after the writer guard and is therefore destroyed
  // while that lock is still held.
  auto tx = db::Transaction::begin(c, db::Transaction::Mode::Immediate);
  if (!tx) return Err<DbError>{tx.error()};
  {
    auto st = c.prepare_cached(UPDATE_SQL);
    if (!st) return Err<DbError>{DbError::other("prepare thumb update: " + st.error().display())};
    for (const ThumbnailResult& r : chunk) {
      // run_thumbnail_writer puts no such result in a chunk; the test covers chunks from other
      // callers.
      if (r.volume_errno) continue;  // not the image's fault: no "FAILED"
      if (auto u = update_row(*st, r, write_time); !u)
        return Err<DbError>{DbError::other("update phash " + r.id + ": " + u.error().display())};
    }
  }
  ThumbnailWriteCounts counts;
  if (apply_tags || apply_sidecar) {
    for (const ThumbnailResult& r : chunk) {
      if (!r.extracted_metadata) continue;
      auto applied = apply_one(c, r, apply_tags, apply_sidecar, workspace_id, user_id);
      // The loop goes on, so the image keeps its row update from above and the rest of the chunk
      // is still committed.
      if (!applied) {
        log::warn(THUMBNAILS_LOG_TARGET, "[PIPELINE] metadata apply failed for {} in ws {}: {}", r.id, workspace_id,
                  applied.error().display());
        continue;
      }
      // Tags are counted one by one, sidecar data once per image: 3 tags applied, 1 of them
      // created, plus a rating and a creator add 3, 1 and 1.
      counts.tagsApplied += applied->appliedTagIds.size();
      counts.tagsCreated += applied->createdTagIds.size();
      if (applied->appliedRating || applied->appliedDescription || applied->appliedCreator ||
          applied->appliedSourceName)
        ++counts.sidecarApplied;
    }
  }
  if (auto done = tx->commit(); !done) return Err<DbError>{done.error()};
  return counts;
}

Result<void, std::string> flush_thumbnail_batch(const ThumbnailWriterContext& ctx, std::vector<ThumbnailResult>& chunk,
                                                const std::string& write_time, ThumbnailPhaseStats& stats) {
  // Nothing to store means success without taking the writer lock.
  if (chunk.empty()) return {};
  auto w = write_thumbnail_results(*ctx.db, chunk, write_time, ctx.apply_tags, ctx.apply_sidecar, ctx.workspace_id,
                                   ctx.user_id);
  // On failure the chunk is left filled and no total has moved; run_thumbnail_writer then gives
  // up.
  if (!w) return err("thumb batch write: " + w.error().display());
  stats.tagsApplied += w->tagsApplied;
  stats.tagsCreated += w->tagsCreated;
  stats.sidecarApplied += w->sidecarApplied;
  if (ctx.counters) {
    ctx.counters->tagsApplied.fetch_add(w->tagsApplied, std::memory_order_relaxed);
    ctx.counters->tagsCreated.fetch_add(w->tagsCreated, std::memory_order_relaxed);
    ctx.counters->sidecarApplied.fetch_add(w->sidecarApplied, std::memory_order_relaxed);
  }
  // Clearing keeps the reserved capacity for the next chunk.
  chunk.clear();
  return {};
}

Result<ThumbnailPhaseStats, std::string> run_thumbnail_writer(ChannelReceiver<ThumbnailResult> rx,
                                                              const ThumbnailWriterContext& ctx) {
  // An import's closing pass leaves the time the import gave its rows.
  const std::string write_time = ctx.keep_updated_at ? std::string() : time::now_iso();
  // The write time above is taken once, so all rows updated in a run share it; an empty one is
  // bound as NULL and leaves updatedAt alone.
  ThumbnailPhaseStats stats;
  std::vector<ThumbnailResult> chunk;
  chunk.reserve(THUMBNAIL_WRITE_CHUNK);
  // Setting the stop flag matters because the earlier stages would otherwise go on producing
  // results that nobody stores.
  auto give_up = [&](std::string why) -> Result<ThumbnailPhaseStats, std::string> {
    if (ctx.stop) ctx.stop->store(true);
    return err(std::move(why));
  };
  // The loop does not look at the stop flag: it ends when the channel is closed and empty, so
  // results sent before a cancel are still stored.
  while (auto r = rx.recv()) {
    if (r->volume_errno) {
      log::error(THUMBNAILS_LOG_TARGET, "[PIPELINE] thumbnail phase stopped at {}: {}", r->id, r->error.value_or(""));
      // Earlier results are stored before stopping. The failing one is neither counted nor added,
      // so its row is not updated here. If this flush fails too, its error is the one returned.
      if (auto f = flush_thumbnail_batch(ctx, chunk, write_time, stats); !f) return give_up(f.error());
      return give_up(r->error.value_or("cannot write thumbnails"));
    }
    count_status(stats, r->status);
    chunk.push_back(std::move(*r));
    if (chunk.size() >= THUMBNAIL_WRITE_CHUNK) {
      if (auto f = flush_thumbnail_batch(ctx, chunk, write_time, stats); !f) return give_up(f.error());
    }
  }
  // Stores the remainder: with a chunk size of N, 2N + 3 results make two flushes in the loop and
  // one of 3 here.
  if (auto f = flush_thumbnail_batch(ctx, chunk, write_time, stats); !f) return give_up(f.error());
  return stats;
}

}  // namespace lumora::pipeline
