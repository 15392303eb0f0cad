// The streaming stages of the thumbnail phase. The calling thread feeds
// pending rows page by page into a work channel (1024); a reader pool
// prices each item against the byte budget, reserves, reads and sends it
// on (256); a decode pool makes the thumbnail, hash, features and metadata
// record, sends the result to the single writer (2048) and only then gives
// the bytes back. So the budget caps the source bytes held between the
// start of a read and the hand-off of its result.
//
// The budget is a ceiling, not a target: readers also take a slot of a
// small read-ahead window (twice the decoders) before reading, given back
// once the decoder is done with the item. The decoders never starve, and
// what waits in memory stays near what they need instead of the whole
// budget (or 256 read sources) plus what the allocator keeps of it.
// Source buffers go back to a pool once decoded and the next read fills
// one: a fresh allocation per file, allocated on a reader and freed on a
// decoder, kept the per-thread arenas trimming and refaulting, which cost
// about a quarter more CPU per image than the work itself.
//
// Cancellation: no further page is fetched, queued items are dropped
// unread, reservations stop being granted, and the writer stores what
// reached it; the counts so far are returned. Every reservation is given
// back and every thread has ended when run_thumbnail_stages returns.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "pipeline/byte_budget.hpp"
#include "pipeline/channel.hpp"
#include "pipeline/state.hpp"
#include "pipeline/thumb_pending.hpp"
#include "pipeline/thumb_writer.hpp"
#include "pipeline/thumbnail_phase.hpp"
#include "base/result.hpp"
#include "thumbnail/work_item.hpp"

namespace lumora::pipeline {

inline constexpr std::size_t THUMB_WORK_QUEUE = 1024;
inline constexpr std::size_t THUMB_READ_QUEUE = 256;
inline constexpr std::size_t THUMB_RESULT_QUEUE = 2048;

// Items read but not yet finished by a decoder: twice the decoders, at
// least 2, at most the read queue.
std::size_t thumbnail_read_ahead(std::size_t decoder_threads);

// A read item between the reader and decode pools; dropping it anywhere
// gives its reservation back.
struct ThumbReadItem {
  thumbnail::ThumbnailWorkItem work;
  thumbnail::SourceRead source;
  BudgetPermit permit;
  std::optional<BudgetPermit> slot;  // read-ahead window; none without one
};

// Source buffers handed back by the decoders for the readers' next files,
// so the allocator neither hoards nor returns and refaults them. Holds at
// most `max_buffers`, none larger than SOURCE_BUFFER_MAX. Thread-safe.
class SourceBufferPool {
 public:
  static constexpr std::size_t SOURCE_BUFFER_MAX = 32u << 20;  // covers the RAW read cap
  explicit SourceBufferPool(std::size_t max_buffers) : max_(max_buffers) {}
  // The most recently given buffer, or an empty one.
  std::vector<std::uint8_t> take();
  void give(std::vector<std::uint8_t> buffer);
  std::size_t size();

 private:
  std::mutex mu_;
  std::vector<std::vector<std::uint8_t>> free_;
  std::size_t max_;
};

// 0 for no thumbnail type and for a current thumbnail whose source need not
// be read; else the source's length (0 when it cannot be had), camera RAW
// capped at the RAW read cap.
std::uint64_t thumbnail_read_cost(const thumbnail::ThumbnailWorkItem& item,
                                  const thumbnail::ThumbnailFreshness& freshness);

struct ThumbReadContext {
  CancelToken cancel;
  std::filesystem::path thumbnails;
  std::shared_ptr<ByteBudget> budget;
  std::shared_ptr<ByteBudget> window;  // one unit per item in flight; none: no window
  std::shared_ptr<SourceBufferPool> buffers;  // none: fresh buffers
};

// Drops the item when cancelled (before or while waiting for a window slot
// or the budget); else takes a slot, reserves, reads and sends. A closed read channel drops the item and
// with it the reservation. Never logs, never fails.
void thumbnail_read_item(const ThumbReadContext& ctx, ChannelSender<ThumbReadItem>& out,
                         thumbnail::ThumbnailWorkItem item);

struct ThumbDecodeContext {
  CancelToken cancel;
  std::filesystem::path thumbnails;
  std::shared_ptr<std::atomic<std::uint64_t>> decoded;  // +1 per result handed to the writer
  std::shared_ptr<SourceBufferPool> buffers;            // none: source bytes are freed
};

// Drops the item when cancelled; else processes it, sends the result and
// counts it when sent, and gives the reservation and then the window slot
// back after the send (the source bytes are freed or pooled before either).
void thumbnail_decode_item(const ThumbDecodeContext& ctx, ChannelSender<thumbnail::ThumbnailResult>& out,
                           ThumbReadItem item);

// root folder / (stored folder without leading '/') / name, as text.
std::string thumbnail_source_path(const std::string& root, const std::string& folder, const std::string& name);

struct ThumbStageInputs {
  std::filesystem::path thumbnails;
  db::WorkspaceDb* db = nullptr;
  std::string workspace_id;
  bool metadata = false;  // extract metadata; also the writer's tags switch
  bool sidecar = false;
  std::optional<std::string> user_id;
  CancelToken cancel;
  std::shared_ptr<std::atomic<std::uint64_t>> decoded;
  std::size_t reader_threads = 1;
  std::size_t decoder_threads = 1;  // run at lowered priority
  std::shared_ptr<ByteBudget> budget;
  std::map<std::string, std::string> roots;  // root id -> folder
  std::string default_root;
  std::shared_ptr<ThumbnailMetadataCounters> counters;  // none when metadata is off
  bool keep_updated_at = false;                         // rows keep their updatedAt
};

// Blocks until every stage has ended. Errors: "build reader pool: …",
// "build decode pool: …", "fetch page: …", "reader stage panicked",
// "decode stage panicked", "writer thread panicked", the writer's own text.
Result<ThumbnailPhaseStats, std::string> run_thumbnail_stages(const ThumbStageInputs& in);

}  // namespace lumora::pipeline
