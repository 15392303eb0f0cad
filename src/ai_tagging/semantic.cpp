/*
 * Ranks the stored image vectors of a workspace against one query vector and returns the best as
 * JSON. The query is either a sentence, encoded by encode_query, or the vector an image already
 * has, read by load_embedding; both paths end in semantic_scan, which streams the rows through a
 * heap of bounded size. The commands take the workspace handle first and do the slow work inside
 * run_blocking. The vectors are the signed bytes that quantize_embedding writes, so the divisor
 * 127 here and the factor there must change together.
 */
#include "ai_tagging/semantic.hpp"

#include <algorithm>
#include <bit>
#include <queue>

#include "ai/catalogue.hpp"
#include "ai/experts/clip.hpp"
#include "ai/runtime.hpp"
#include "ai_tagging/encoder_state.hpp"
#include "ai_tagging/storage.hpp"
#include "base/log.hpp"
#include "db/commands/helpers.hpp"
#include "db/states.hpp"
#include "metadata/text.hpp"
#include "platform/runtime.hpp"

namespace lumora::ai_tagging {

using nlohmann::ordered_json;

namespace {

constexpr std::string_view SEMANTIC_LOG = "lumora_lib::ai::commands";

// The total order of floats: -0 below +0 (NaN cannot come from finite
// inputs; where it does it sorts by its bits like any other value).
std::int32_t total_key(float f) {
  const auto bits = std::bit_cast<std::int32_t>(f);
  // Float bits read as integers rise with the value for positives but run backwards for negatives,
  // so the low 31 bits of a negative are flipped. -0.0f (0x80000000) becomes -1, just below +0.0f
  // at 0, and -1.0f (0xbf800000) becomes 0xc07fffff, further down.
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7fffffff) : bits;
}

struct HeapEntry {
  std::int32_t key;
  std::string id;
  float score;
};
// std::priority_queue puts its greatest element on top, so the comparison is turned round to have
// the weakest kept hit there, ready to be replaced.
struct SmallestOnTop {
  bool operator()(const HeapEntry& a, const HeapEntry& b) const { return a.key > b.key; }
};

}  // namespace

ordered_json to_json(const std::vector<SemanticHit>& hits) {
  ordered_json out = ordered_json::array();
  for (const auto& h : hits) {
    ordered_json o = ordered_json::object();
    o["id"] = h.id;
    o["score"] = h.score;
    out.push_back(std::move(o));
  }
  return out;
}

// Without a limit 100 applies, 5000 is cut to 2000, and an explicit 0 stays 0, for which the scan
// returns no hits.
std::uint32_t semantic_limit(const std::optional<std::uint32_t>& limit) {
  return limit ? std::min(*limit, SEMANTIC_MAX_LIMIT) : SEMANTIC_DEFAULT_LIMIT;
}

// The query must have at least as many components as stored has bytes; semantic_scan compares the
// lengths before it calls. Bytes are read as signed: 0x81 is -127, so against a query component of
// 0.5 it adds -63.5, which is -0.5 after the division.
float score_vector(std::span<const std::uint8_t> stored, std::span<const float> query) {
  float sum = -0.0f;
  for (std::size_t i = 0; i < stored.size(); ++i)
    sum += static_cast<float>(static_cast<std::int8_t>(stored[i])) * query[i];
  return sum / 127.0f;
}

Result<std::vector<SemanticHit>, db::DbError> semantic_scan(db::WorkspaceDb& db, const std::string& workspace_id,
                                                            const std::optional<search::SearchScope>& scope,
                                                            std::uint32_t limit,
                                                            const std::optional<std::string>& excluded,
                                                            std::span<const float> query, ScanSkips* skips) {
  std::string sql =
      "SELECT ee.entityId, ee.vector FROM entity_embedding ee JOIN entities e ON e.id = ee.entityId WHERE "
      "e.workspaceId = ? AND e.deletedAt IS NULL AND ee.model = ?";
  // Values are bound by position, so each clause added below must append its mark and its value
  // together.
  std::vector<db::Value> values{workspace_id, std::string(EMBEDDING_MODEL)};
  if (scope) {
    if (scope->top_level()) sql += " AND e.parentId IS NULL";
    else if (const auto* parent = scope->folder()) {
      sql += " AND e.parentId = ?";
      values.emplace_back(*parent);
    }
    if (scope->rootId) {
      // Rows without a rootId count as part of the root whose id is the workspace id; for another
      // root the id must match exactly.
      sql += *scope->rootId == workspace_id ? " AND (e.rootId = ? OR e.rootId IS NULL)" : " AND e.rootId = ?";
      values.emplace_back(*scope->rootId);
    }
  }
  auto reader = db.checkout_reader();
  if (!reader) return Err<db::DbError>{reader.error()};
  auto st = (*reader)->prepare_cached(sql);
  if (!st) return Err<db::DbError>{st.error()};
  if (auto b = st->bind_all(values); !b) return Err<db::DbError>{b.error()};
  std::priority_queue<HeapEntry, std::vector<HeapEntry>, SmallestOnTop> heap;
  ScanSkips local;
  for (;;) {
    auto row = st->step();
    if (!row) return Err<db::DbError>{row.error()};
    if (!*row) break;
    auto id = st->get_text(0);
    if (!id) return Err<db::DbError>{id.error()};
    // The image that supplied the query would otherwise take a place among its own hits.
    if (excluded && *excluded == *id) continue;
    auto blob = st->get_blob(1);
    if (!blob) return Err<db::DbError>{blob.error()};
    if (blob->size() != query.size()) {
      ++local.wrongLength;
      continue;
    }
    // Stands after the length check so that skips are still counted, and before the heap test
    // because with limit 0 that test would call top() on an empty heap.
    if (limit == 0) continue;
    const float score = score_vector(*blob, query);
    const std::int32_t key = total_key(score);
    // A full heap only takes what beats its smallest: no string is made
    // for the rest.
    if (heap.size() >= limit && key <= heap.top().key) continue;
    // With limit 2 and 0.9 and 0.5 held, a 0.7 goes in and the 0.5 is popped. A later 0.7 is then
    // turned away: on equal keys the earlier row stays.
    heap.push(HeapEntry{key, std::string(*id), score});
    if (heap.size() > limit) heap.pop();
  }
  if (local.wrongLength)
    log::info(SEMANTIC_LOG, "[AI] semantic scan skipped {} vectors of another length than {}", local.wrongLength,
              query.size());
  // Filled only after a complete pass; on an error the caller's struct is left as it was.
  if (skips) *skips = local;
  std::vector<HeapEntry> entries;
  entries.reserve(heap.size());
  while (!heap.empty()) {
    // top() is const, so the cast is needed to move the id out instead of copying it. The pop that
    // follows still orders correctly, since the comparison reads only key, which the move leaves
    // intact.
    entries.push_back(std::move(const_cast<HeapEntry&>(heap.top())));
    heap.pop();
  }
  std::stable_sort(entries.begin(), entries.end(), [](const HeapEntry& a, const HeapEntry& b) { return a.key > b.key; });
  std::vector<SemanticHit> out;
  out.reserve(entries.size());
  for (auto& e : entries) out.push_back(SemanticHit{std::move(e.id), e.score});
  return out;
}

// Reader, prepare and bind failures come back as errors; a failed step gives no vector, like a
// missing row.
Result<std::optional<std::vector<float>>, db::DbError> load_embedding(db::WorkspaceDb& db,
                                                                      const std::string& entity_id) {
  auto reader = db.checkout_reader();
  if (!reader) return Err<db::DbError>{reader.error()};
  auto st = (*reader)->prepare_cached("SELECT vector FROM entity_embedding WHERE entityId = ?1 AND model = ?2");
  if (!st) return Err<db::DbError>{st.error()};
  if (auto b = st->bind_all(std::vector<db::Value>{entity_id, std::string(EMBEDDING_MODEL)}); !b)
    return Err<db::DbError>{b.error()};
  auto row = st->step();
  if (!row || !*row) return std::optional<std::vector<float>>{};
  auto blob = st->get_blob(0);
  if (!blob) return std::optional<std::vector<float>>{};
  std::vector<float> v;
  v.reserve(blob->size());
  // Undoes the scaling of quantize_embedding: byte 127 gives 1.0, byte 0xc0 (-64) about -0.504.
  // What was lost in rounding does not come back.
  for (std::uint8_t b : *blob) v.push_back(static_cast<float>(static_cast<std::int8_t>(b)) / 127.0f);
  (void)st->reset();
  return std::optional<std::vector<float>>(std::move(v));
}

// Filters by workspace, deletion and model as semantic_scan does, but takes no scope and does not
// look at lengths, so vectors that a scan would skip are counted too.
Result<std::int64_t, db::DbError> count_embeddings(db::WorkspaceDb& db, const std::string& workspace_id) {
  auto reader = db.checkout_reader();
  if (!reader) return Err<db::DbError>{reader.error()};
  auto st = (*reader)->prepare_cached(
      "SELECT COUNT(*) FROM entity_embedding ee JOIN entities e ON e.id = ee.entityId WHERE e.workspaceId = ?1 AND "
      "e.deletedAt IS NULL AND ee.model = ?2");
  if (!st) return Err<db::DbError>{st.error()};
  if (auto b = st->bind_all(std::vector<db::Value>{workspace_id, std::string(EMBEDDING_MODEL)}); !b)
    return Err<db::DbError>{b.error()};
  auto row = st->step();
  if (!row) return Err<db::DbError>{row.error()};
  // COUNT(*) yields one row even when nothing matches, so column 0 is read without asking whether
  // there is a row.
  auto n = st->get_int64(0);
  if (!n) return Err<db::DbError>{n.error()};
  return *n;
}

namespace {

Result<db::WorkspaceDbHandle, std::string> workspace_handle(db::WorkspaceDbState& state) {
  auto h = db::commands::take_handle(*state.cell, db::commands::WORKSPACE_TEXTS);
  if (!h) return err(h.error());
  return *h;
}

// The query vector, with the text side of the model loaded on first use and
// kept; the lock is held while loading and encoding only.
Result<std::vector<float>, std::string> encode_query(EncoderState& enc, const std::filesystem::path& app_data,
                                                     const std::string& text) {
  auto g = enc.encoder->lock();
  if (g.poisoned()) return err(std::string("text encoder lock poisoned"));
  // Loading under the lock keeps two first searches from both loading the model. A failed load
  // leaves the slot empty, so the next search tries again.
  if (!*g) {
    auto* runtime = ai::loaded_runtime();
    if (!runtime) return err(std::string("The tagging engine is not installed. Download it from the Auto Tagger page first."));
    auto loaded = ai::experts::load_text_encoder(*runtime, app_data / "models" / "embeddings",
                                                 ai::inference_thread_count());
    if (!loaded) return err(loaded.error());
    g->emplace(std::move(*loaded));
  }
  const std::string one[] = {text};
  auto vectors = ai::experts::encode_texts(**g, one);
  if (!vectors) return err(vectors.error());
  if (vectors->empty()) return err(std::string("empty query embedding"));
  return std::move(vectors->front());
}

Result<ordered_json, std::string> ai_semantic_search(platform::App& app, db::WorkspaceDbState& ws,
                                                     EncoderState& encoder, const std::string& workspace_id,
                                                     const std::string& query,
                                                     const std::optional<std::uint32_t>& limit) {
  const std::string text(metadata::trim_unicode_ws(query));
  // A blank query is answered before the runtime, the model or the database is touched.
  if (text.empty()) return ordered_json::array();
  auto dir = ai::app_data_dir_or_error(app);
  if (!dir) return err(dir.error());
  // Must come before encode_query, which only asks for a runtime that is already loaded.
  if (auto rt = ai::ensure_onnx_runtime(*dir); !rt) return err(rt.error());
  auto db = workspace_handle(ws);
  if (!db) return err(db.error());
  const std::uint32_t n = semantic_limit(limit);
  // The lambda borrows this function's locals, which relies on run_blocking waiting for the
  // result.
  auto r = platform::run_blocking([&]() -> Result<ordered_json, std::string> {
    auto q = encode_query(encoder, *dir, text);
    if (!q) return err(q.error());
    auto hits = semantic_scan(**db, workspace_id, std::nullopt, n, std::nullopt, *q);
    if (!hits) return err("semantic scan: " + hits.error().display());
    return to_json(*hits);
  });
  // There are two layers of failure: r tells whether the worker itself came back, while *r carries
  // the texts returned inside the lambda.
  if (!r) return err("join: " + r.error());
  return std::move(*r);
}

// Needs neither the runtime nor the text encoder, since the query vector is already stored.
Result<ordered_json, std::string> ai_find_similar_semantic(db::WorkspaceDbState& ws, const std::string& workspace_id,
                                                           const std::string& entity_id,
                                                           const std::optional<std::uint32_t>& limit,
                                                           const std::optional<search::SearchScope>& scope) {
  auto db = workspace_handle(ws);
  if (!db) return err(db.error());
  const std::uint32_t n = semantic_limit(limit);
  auto r = platform::run_blocking([&]() -> Result<ordered_json, std::string> {
    auto q = load_embedding(**db, entity_id);
    if (!q) return err("load embedding: " + q.error().display());
    if (!*q) return err(std::string("this image has no search index yet; run the tagger first"));
    auto hits = semantic_scan(**db, workspace_id, scope, n, entity_id, **q);
    if (!hits) return err("semantic scan: " + hits.error().display());
    return to_json(*hits);
  });
  if (!r) return err("join: " + r.error());
  return std::move(*r);
}

Result<std::uint64_t, std::string> ai_get_embedding_count(db::WorkspaceDbState& ws, const std::string& workspace_id) {
  auto db = workspace_handle(ws);
  if (!db) return err(db.error());
  auto r = platform::run_blocking([&]() -> Result<std::uint64_t, std::string> {
    auto n = count_embeddings(**db, workspace_id);
    if (!n) return err("count embeddings: " + n.error().display());
    return static_cast<std::uint64_t>(*n);
  });
  if (!r) return err("join: " + r.error());
  return std::move(*r);
}

}  // namespace

// The descriptors of each command stand in the order of its handler's parameters; for
// ai_find_similar_semantic that means limit before scope.
void register_semantic_commands(dispatch::CommandRegistry& reg) {
  using dispatch::arg;
  using dispatch::inject;
  using dispatch::Mode;
  using dispatch::opt;
  reg.add(Mode::Async, "ai_semantic_search", ai_semantic_search, dispatch::app(),
          inject<db::WorkspaceDbState>("workspaceState"), inject<EncoderState>("encoderState"),
          arg<std::string>("workspaceId"), arg<std::string>("query"), opt<std::uint32_t>("limit"));
  reg.add(Mode::Async, "ai_find_similar_semantic", ai_find_similar_semantic,
          inject<db::WorkspaceDbState>("workspaceState"), arg<std::string>("workspaceId"),
          arg<std::string>("entityId"), opt<std::uint32_t>("limit"), opt<search::SearchScope>("scope"));
  reg.add(Mode::Async, "ai_get_embedding_count", ai_get_embedding_count,
          inject<db::WorkspaceDbState>("workspaceState"), arg<std::string>("workspaceId"));
}

}  // namespace lumora::ai_tagging
