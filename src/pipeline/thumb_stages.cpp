/*
 * Drives pending images through reading, decoding and storing over a chain of channels.
 * run_thumbnail_stages builds the chain from its far end, first the writer, then the decode pool,
 * then the reader pool, and only then feeds rows, so each queue has its consumer before anything
 * enters it. Shutdown runs the other way: a stage ends once the channel before it is closed and
 * drained. Readers take budget bytes, window slots and pooled buffers, and decoders hand them
 * back. All stages watch one cancel token.
 */
#include "pipeline/thumb_stages.hpp"

#include <algorithm>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "db/connection.hpp"
#include "base/log.hpp"
#include "metadata/extractor.hpp"
#include "pipeline/stage_pool.hpp"
#include "thumbnail/layout.hpp"
#include "thumbnail/raw_preview.hpp"

namespace lumora::pipeline {

namespace fs = std::filesystem;
using thumbnail::ThumbnailResult;
using thumbnail::ThumbnailWorkItem;

namespace {

Result<nlohmann::ordered_json> extract_for_thumbnail(std::string_view lower_ext, std::span<const std::uint8_t> bytes) {
  auto m = metadata::extract_metadata_from_bytes(lower_ext, bytes);
  if (!m) return err(m.error().display());
  return metadata::to_json(*m);
}

// The static is initialised once even when several decode threads arrive together, and they all
// call through the same object.
const thumbnail::MetadataExtractor& metadata_extractor() {
  static const thumbnail::MetadataExtractor extractor = extract_for_thumbnail;
  return extractor;
}

// The item's path is the full path of the source file, not the folder stored in the row, because
// thumbnail_read_cost and the read use it as it stands.
ThumbnailWorkItem work_item_for(const ThumbnailCandidate& row, std::string source, bool extract_metadata) {
  ThumbnailWorkItem w;
  w.updated_at = row.updatedAtMs;
  w.id = row.id;
  w.path = std::move(source);
  w.content_tags = row.contentTags;
  w.extract_metadata = extract_metadata;
  w.no_user_metadata = row.no_user_metadata();
  return w;
}

// Feeds every pending row of reachable roots; answers the page error, if any.
std::optional<std::string> feed(const ThumbStageInputs& in, ChannelSender<ThumbnailWorkItem>& out) {
  std::set<std::string> offline;
  for (const auto& [id, folder] : in.roots) {
    std::error_code ec;
    // With an error code, is_directory answers false instead of throwing, so a root that cannot be
    // examined counts as offline too.
    if (!fs::is_directory(folder, ec)) offline.insert(id);
  }
  if (!offline.empty())
    log::warn(THUMBNAILS_LOG_TARGET, "[PIPELINE] {} content root(s) offline — skipping their pending thumbnails",
              offline.size());
  std::optional<std::string> after;
  while (!is_cancelled(in.cancel)) {
    auto page = read_thumbnail_page(*in.db, in.workspace_id, after);
    if (!page) return "fetch page: " + page.error().display();
    if (page->empty()) break;
    // The cursor moves to the last id before any row is handled, so skipped rows are not fetched
    // again in this run, and rows that stop being pending meanwhile cannot shift the pages. After
    // a page ending in id "m", the next one starts above "m".
    after = page->back().id;
    for (const ThumbnailCandidate& row : *page) {
      if (is_cancelled(in.cancel)) return std::nullopt;
      // A row without a rootId, or with one not found in roots, resolves against the default root.
      const std::string* root = &in.default_root;
      if (row.rootId) {
        if (offline.count(*row.rootId)) continue;
        if (auto it = in.roots.find(*row.rootId); it != in.roots.end()) root = &it->second;
      }
      // A refused send means the channel is closed; feeding ends there, but not as a page error.
      if (!out.send(work_item_for(row, thumbnail_source_path(*root, row.path, row.name), in.metadata)))
        return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

// Leading slashes must go because joining an absolute path would replace the root. Root "/data",
// folder "//a/b" and name "x.jpg" give "/data/a/b/x.jpg"; a folder that is empty or only slashes
// puts the file directly under the root.
std::string thumbnail_source_path(const std::string& root, const std::string& folder, const std::string& name) {
  const std::size_t skip = folder.find_first_not_of('/');
  const std::string_view rel = skip == std::string::npos ? std::string_view{} : std::string_view(folder).substr(skip);
  return db::path_to_string_lossy(fs::path(root) / fs::path(rel) / fs::path(name));
}

std::uint64_t thumbnail_read_cost(const ThumbnailWorkItem& item, const thumbnail::ThumbnailFreshness& freshness) {
  if (std::holds_alternative<thumbnail::NotThumbnailType>(freshness)) return 0;
  if (auto* c = std::get_if<thumbnail::Current>(&freshness); c && !c->needs_source) return 0;
  std::error_code ec;
  const std::uintmax_t length = fs::file_size(item.path, ec);
  // An unknown length makes the item free of charge but does not drop it: thumbnail_read_item
  // still goes on to the read.
  if (ec) return 0;
  const auto ext = thumbnail::lower_extension(item.path);
  if (ext && thumbnail::is_raw_extension(*ext)) return std::min<std::uint64_t>(length, thumbnail::RAW_READ_CAP);
  return length;
}

std::vector<std::uint8_t> SourceBufferPool::take() {
  std::lock_guard lk(mu_);
  if (free_.empty()) return {};
  auto b = std::move(free_.back());
  free_.pop_back();
  return b;
}

void SourceBufferPool::give(std::vector<std::uint8_t> buffer) {
  // Capacity is tested rather than size, since that is the memory a kept buffer would hold on to.
  if (buffer.capacity() == 0 || buffer.capacity() > SOURCE_BUFFER_MAX) return;
  std::lock_guard lk(mu_);
  if (free_.size() < max_) free_.push_back(std::move(buffer));
}

std::size_t SourceBufferPool::size() {
  std::lock_guard lk(mu_);
  return free_.size();
}

std::size_t thumbnail_read_ahead(std::size_t decoder_threads) {
  // 1 decoder gives 2, 8 give 16, and 200 give 256.
  return std::clamp<std::size_t>(2 * decoder_threads, 2, THUMB_READ_QUEUE);
}

void thumbnail_read_item(const ThumbReadContext& ctx, ChannelSender<ThumbReadItem>& out, ThumbnailWorkItem item) {
  if (is_cancelled(ctx.cancel)) return;
  std::optional<BudgetPermit> slot;
  if (ctx.window) {
    // The slot comes before the bytes, so a reader holding bytes is never waiting for a slot that
    // another item has to free first.
    slot = byte_budget_acquire(ctx.window, 1);
    if (!slot) return;
  }
  auto freshness = thumbnail::thumbnail_up_to_date(ctx.thumbnails, item);
  auto permit = byte_budget_acquire(ctx.budget, thumbnail_read_cost(item, freshness));
  if (!permit) return;
  // A pooled buffer only for a source read; a reused thumbnail is small.
  thumbnail::SourceBufferSource pooled;
  if (ctx.buffers) pooled = [pool = ctx.buffers.get()] { return pool->take(); };
  auto source = thumbnail::read_source_image(item, freshness, pooled);
  out.send(ThumbReadItem{std::move(item), std::move(source), std::move(*permit), std::move(slot)});
}

void thumbnail_decode_item(const ThumbDecodeContext& ctx, ChannelSender<ThumbnailResult>& out, ThumbReadItem item) {
  if (is_cancelled(ctx.cancel)) return;
  std::vector<std::uint8_t> spent;
  ThumbnailResult result = thumbnail::process_thumbnail_item(ctx.thumbnails, item.work, std::move(item.source),
                                                             metadata_extractor(), ctx.buffers ? &spent : nullptr);
  // The buffer goes back before the slot is freed below, so a reader woken by that slot can
  // already find it in the pool.
  if (ctx.buffers) ctx.buffers->give(std::move(spent));
  if (out.send(std::move(result)) && ctx.decoded) ctx.decoded->fetch_add(1, std::memory_order_relaxed);
  byte_budget_release(std::move(item.permit));
  item.slot.reset();
}

Result<ThumbnailPhaseStats, std::string> run_thumbnail_stages(const ThumbStageInputs& in) {
  auto [result_tx, result_rx] = make_channel<ThumbnailResult>(THUMB_RESULT_QUEUE);
  auto [work_tx, work_rx] = make_channel<ThumbnailWorkItem>(THUMB_WORK_QUEUE);
  auto [read_tx, read_rx] = make_channel<ThumbReadItem>(THUMB_READ_QUEUE);

  // The writer gets the cancel token as well: when it gives up it sets the token, which stops the
  // feeder and the readers.
  ThumbnailWriterContext wctx{in.db,       in.workspace_id, in.metadata, in.sidecar,
                              in.user_id,  in.counters,     in.cancel,   in.keep_updated_at};
  std::optional<Result<ThumbnailPhaseStats, std::string>> written;
  bool writer_panicked = false;
  // An exception leaving a thread function would end the process, so it is caught and kept as a
  // flag. The flag and the result are plain variables, read only after the join.
  std::thread writer([&, rx = std::move(result_rx)]() mutable {
    try {
      written = run_thumbnail_writer(std::move(rx), wctx);
    } catch (...) {
      writer_panicked = true;
    }
  });

  // Each pool's last thread closes the channel it sends into, so the chain
  // winds down from the feeder's close.
  auto results = std::make_shared<ChannelSender<ThumbnailResult>>(std::move(result_tx));
  // Every item in flight holds at most one source buffer, so the pool
  // never needs more than the window.
  const std::size_t read_ahead = thumbnail_read_ahead(in.decoder_threads);
  auto buffers = std::make_shared<SourceBufferPool>(read_ahead);
  ThumbDecodeContext dctx{in.cancel, in.thumbnails, in.decoded, buffers};
  // The workers use a raw pointer to the sender; the shared reference in the closing callback
  // keeps it alive after the local one is reset. dctx is borrowed from this frame, so each return
  // path must join the pool first.
  auto decoders = StagePool<ThumbReadItem>::start(
      {"thumb-decode", in.decoder_threads, true}, std::move(read_rx),
      [&dctx, out = results.get()](ThumbReadItem item) { thumbnail_decode_item(dctx, *out, std::move(item)); },
      [results] { results->close(); });
  if (!decoders) {
    // No decoder will ever close this channel, so it is closed here; otherwise the writer would
    // wait forever and the join would hang.
    results->close();
    writer.join();
    return err("build decode pool: " + decoders.error());
  }

  auto reads = std::make_shared<ChannelSender<ThumbReadItem>>(std::move(read_tx));
  ThumbReadContext rctx{in.cancel, in.thumbnails, in.budget, std::make_shared<ByteBudget>(read_ahead, in.cancel),
                        buffers};
  auto readers = StagePool<ThumbnailWorkItem>::start(
      {"thumb-reader", in.reader_threads, false}, std::move(work_rx),
      [&rctx, out = reads.get()](ThumbnailWorkItem item) { thumbnail_read_item(rctx, *out, std::move(item)); },
      [reads] { reads->close(); });
  if (!readers) {
    // Closing the read channel lets the idle decoders finish, and their last thread closes the
    // results for the writer. The joins follow that same order.
    reads->close();
    results.reset();
    decoders.value()->join();
    writer.join();
    return err("build reader pool: " + readers.error());
  }
  results.reset();
  reads.reset();

  const std::optional<std::string> page_error = feed(in, work_tx);
  // Runs after a page error or a cancel too, since the readers end only when this channel closes.
  work_tx.close();

  readers.value()->join();
  decoders.value()->join();
  writer.join();
  // The earliest stage's failure is reported first. A page error hides the writer's counts, but
  // chunks already committed stay in the database.
  if (page_error) return err(*page_error);
  if (readers.value()->panicked()) return err(std::string("reader stage panicked"));
  if (decoders.value()->panicked()) return err(std::string("decode stage panicked"));
  if (writer_panicked || !written) return err(std::string("writer thread panicked"));
  return std::move(*written);
}

}  // namespace lumora::pipeline
