/*
 * Stores tagging results: flush_results takes the writer, opens one transaction and passes each
 * result to write_inferred_result, which updates the entity row and then calls upsert_embedding if
 * there is a vector to keep. The two inner functions neither lock nor commit, so their caller must
 * do both.
 */
#include "ai_tagging/storage.hpp"

#include <algorithm>
#include <cmath>

#include "base/time.hpp"

namespace lumora::ai_tagging {

std::vector<std::uint8_t> quantize_embedding(std::span<const float> v) {
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (float x : v) {
    // NaN is replaced first because std::clamp would let it through and its cast to an integer is
    // undefined. 0.5 gives 63.5 and so 64; 1.2 gives 152 and is clamped to 127.
    float q = std::isnan(x) ? 0.0f : std::round(x * 127.0f);
    q = std::clamp(q, -127.0f, 127.0f);
    out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(q)));
  }
  return out;
}

// Tags are overwritten even with null, while a null description or OCR text keeps the stored one.
// The review mark is cleared because it belonged to the former result.
db::DbStatus write_inferred_result(db::Connection& conn, const InferredResult& r, const std::string& inferred_at) {
  auto st = conn.prepare_cached(
      "UPDATE entities SET inferredTags = ?1, inferredTagsText = ?2, inferredDescription = COALESCE(?3, "
      "inferredDescription), inferredOcrText = COALESCE(?4, inferredOcrText), inferredAt = ?5, inferredReviewedAt = "
      "NULL, inferredStamp = ?6 WHERE id = ?7");
  if (!st) return Err<db::DbError>{st.error()};
  const auto opt = [](const std::optional<std::string>& v) { return v ? db::Value(*v) : db::Value(); };
  const std::vector<db::Value> values{opt(r.inferredTags),    opt(r.inferredTagsText), opt(r.inferredDescription),
                                      opt(r.inferredOcrText), inferred_at,             r.inferredStamp,
                                      r.id};
  if (auto b = st->bind_all(values); !b) return b;
  if (auto s = st->step(); !s) return Err<db::DbError>{s.error()};
  // changes() speaks of the latest write on the connection, so it must be read before another
  // statement runs.
  if (r.embedding && conn.changes() > 0) return upsert_embedding(conn, r.id, *r.embedding, inferred_at);
  return {};
}

// Takes raw floats and quantizes them itself. Tagging an image again replaces its vector for this
// model; rows of other models stay.
db::DbStatus upsert_embedding(db::Connection& conn, const std::string& entity_id, std::span<const float> v,
                              const std::string& updated_at) {
  auto st = conn.prepare_cached(
      "INSERT INTO entity_embedding (entityId, model, dim, scale, vector, updatedAt) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
      "ON CONFLICT(entityId, model) DO UPDATE SET dim = excluded.dim, scale = excluded.scale, vector = "
      "excluded.vector, updatedAt = excluded.updatedAt");
  if (!st) return Err<db::DbError>{st.error()};
  const std::vector<db::Value> values{entity_id, std::string(EMBEDDING_MODEL), static_cast<std::int64_t>(v.size()),
                                      EMBEDDING_SCALE, quantize_embedding(v), updated_at};
  if (auto b = st->bind_all(values); !b) return b;
  if (auto s = st->step(); !s) return Err<db::DbError>{s.error()};
  return {};
}

Result<void, std::string> flush_results(db::WorkspaceDb& db, std::vector<InferredResult>& batch) {
  if (batch.empty()) return {};
  const auto fail = [](const db::DbError& e) { return err("write inferred results: " + e.display()); };
  const std::string now = time::now_iso();
  {
    // Declared before the transaction, so the writer is released only after the transaction has
    // ended, also on an early return.
    auto w = db.lock_writer();
    if (!w) return fail(w.error());
    auto tx = db::Transaction::begin(**w, db::Transaction::Mode::Immediate);
    if (!tx) return fail(tx.error());
    for (const auto& r : batch)
      if (auto s = write_inferred_result(**w, r, now); !s) return fail(s.error());
    if (auto c = tx->commit(); !c) return fail(c.error());
  }
  batch.clear();
  return {};
}

}  // namespace lumora::ai_tagging
