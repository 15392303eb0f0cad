/*
 * Tags a limited selection of images on request and returns what was written. The command refuses
 * bad or badly timed requests, then settles the data folder, runtime, experts and root folders
 * before run_blocking starts the worker. There load_entities_for_tagging picks the rows, and
 * resident_tag_entities decodes each image, runs the resident experts on it, aggregates their
 * outputs and commits the result. The pool lock is held for that whole loop, so calls sharing the
 * pool run one after another.
 */
#include "ai_tagging/tag_entities.hpp"

#include <fmt/format.h>

#include "ai/ai_state.hpp"
#include "ai/catalogue.hpp"
#include "ai/runtime.hpp"
#include "ai_tagging/commands.hpp"
#include "ai_tagging/run.hpp"
#include "ai_tagging/storage.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "db/commands/helpers.hpp"
#include "db/commands/workspace.hpp"
#include "db/states.hpp"
#include "platform/runtime.hpp"

namespace lumora::ai_tagging {

using nlohmann::ordered_json;

namespace {

constexpr std::string_view AUTO_FILL_LOG = "lumora_lib::ai::commands";

// A missing text becomes JSON null, so the key is still present in the answer.
ordered_json text_or_null(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(); }

}  // namespace

// Three ids give the marks "?,?,?", with the ids bound as values. Ids that are unknown, deleted or
// not image files drop out without an error, a repeated id gives one row, and the rows need not
// come in the order of the ids.
Result<std::vector<Candidate>, db::DbError> load_entities_for_tagging(db::WorkspaceDb& db,
                                                                      const std::vector<std::string>& ids) {
  if (ids.empty()) return std::vector<Candidate>{};
  std::string marks;
  std::vector<db::Value> values;
  for (const auto& id : ids) {
    marks += marks.empty() ? "?" : ",?";
    values.emplace_back(id);
  }
  return fetch_candidates(db,
                          "SELECT " + std::string(CANDIDATE_COLUMNS) + " FROM entities WHERE id IN (" + marks +
                              ") AND kind = 'file' AND fileType = 'image' AND deletedAt IS NULL",
                          values);
}

// One transaction for one image, unlike flush_results: images already done stay stored when a
// later one fails, and the writer is free while the next image is decoded.
db::DbStatus write_auto_fill_result(db::WorkspaceDb& db, const InferredResult& r, const std::string& inferred_at) {
  auto w = db.lock_writer();
  if (!w) return Err<db::DbError>{w.error()};
  auto tx = db::Transaction::begin(**w, db::Transaction::Mode::Immediate);
  if (!tx) return Err<db::DbError>{tx.error()};
  if (auto s = write_inferred_result(**w, r, inferred_at); !s) return s;
  return tx->commit();
}

Result<std::vector<InferredResult>, std::string> resident_tag_entities(ai::ResidentState& resident,
                                                                       const std::filesystem::path& app_data,
                                                                       const std::vector<std::string>& experts,
                                                                       int threads, const TagEntitiesCall& call) {
  // A poisoned lock is used all the same: the set in it is whole or empty.
  auto g = resident.pool->lock();
  // Read with the pool lock held, so a call that had to wait for the lock sees the state at its
  // own turn and not at its start.
  if (resident.pipelineActive->load())
    return err(std::string("tagging is already running; try again when it finishes"));
  auto loaded = ai::ensure_resident_set(*g, experts, app_data, threads);
  if (!loaded) return err(loaded.error());
  ExpertStamps stamps;
  // Maps the id of each loaded expert to its version, for aggregate_image to use on every row.
  for (const auto& e : **loaded) stamps[std::string(e->id())] = std::string(e->version());
  const std::string inferred_at = time::now_iso();
  std::vector<InferredResult> out;
  for (const auto& row : call.rows) {
    DecodeMessage m = decode_row(call.roots, call.dataDir, row);
    // An image without input is passed over silently and one that fails to decode is logged below;
    // neither appears in the result, which can therefore be shorter than the list of rows.
    if (m.noInput) continue;
    if (!m.image) {
      log::debug(AUTO_FILL_LOG, "[AI] auto-fill decode failed for {}: {}", row.id, m.failure);
      continue;
    }
    std::vector<ai::experts::ExpertOutput> outputs;
    // An expert that fails costs only its own output; the image is still aggregated from the
    // others and written.
    for (auto& e : **loaded) {
      auto o = e->run(*m.image);
      if (o) outputs.push_back(std::move(*o));
      else log::warn(AUTO_FILL_LOG, "[AI][{}] {}: {}", e->id(), row.id, o.error());
    }
    InferredResult r = aggregate_image(outputs, call.threshold, stamps, row.inferredTagsText, call.rules);
    // Must be set before the write, whose UPDATE finds the row by this id.
    r.id = row.id;
    // A failed write ends the call with an error. Images committed before it stay in the database
    // although they are not returned.
    if (auto w = write_auto_fill_result(*call.db, r, inferred_at); !w)
      return err("write auto-fill result: " + w.error().display());
    out.push_back(std::move(r));
  }
  return out;
}

// A null description or OCR text means that this run produced none; the column may still hold an
// older text, which write_inferred_result keeps.
ordered_json auto_fill_json(const InferredResult& r) {
  ordered_json o = ordered_json::object();
  o["id"] = r.id;
  o["inferredTags"] = text_or_null(r.inferredTags);
  o["inferredTagsText"] = text_or_null(r.inferredTagsText);
  o["inferredDescription"] = text_or_null(r.inferredDescription);
  o["inferredOcrText"] = text_or_null(r.inferredOcrText);
  return o;
}

namespace {

Result<ordered_json, std::string> ai_tag_entities(platform::App& app, ai::AiState& ai_state,
                                                  ai::ResidentState& resident, db::WorkspaceDbState& workspace,
                                                  db::ProfileDbState& profile, const std::string& workspace_root,
                                                  const std::string& workspace_id,
                                                  const std::vector<std::string>& entity_ids,
                                                  const std::vector<std::string>& experts, float threshold) {
  if (entity_ids.empty()) return ordered_json::array();
  if (experts.empty()) return err(std::string("enable at least one model"));
  // The cap also bounds the number of marks in the query that load_entities_for_tagging builds.
  if (entity_ids.size() > TAG_ENTITIES_MAX)
    return err(fmt::format("select at most {} images to tag at once; use the Auto Tagger pipeline for larger sets",
                           TAG_ENTITIES_MAX));
  // An early refusal that spares the setup work. resident_tag_entities looks at its own flag again
  // later, since a run may start in between.
  if (ai_state.running->load()) return err(std::string("tagging is already running; try again when it finishes"));
  // The workspace root serves as data folder unless the profile has another path on record; a
  // closed profile or a failed read also leaves it at the root.
  std::string data_dir = workspace_root;
  {
    // The inner block releases the profile lock before the runtime and expert checks begin.
    auto g = profile.cell->lock();
    if (g.poisoned()) return err(std::string("profile db lock poisoned"));
    if (*g)
      if (auto recorded = db::commands::read_workspace_data_path(**g, workspace_id); recorded && *recorded)
        data_dir = **recorded;
  }
  auto dir = ai::app_data_dir_or_error(app);
  if (!dir) return err(dir.error());
  if (auto rt = ai::ensure_onnx_runtime(*dir); !rt) return err(rt.error());
  if (auto ok = check_experts(experts, *dir); !ok) return err(ok.error());
  auto handle = db::commands::take_handle(*workspace.cell, db::commands::WORKSPACE_TEXTS);
  if (!handle) return err(handle.error());
  const int threads = ai::inference_thread_count();
  // The roots list is read here, with the profile, not on the worker.
  RootFolders roots = root_folders(app, workspace_id, workspace_root);
  auto r = platform::run_blocking([&]() -> Result<ordered_json, std::string> {
    auto rows = load_entities_for_tagging(**handle, entity_ids);
    if (!rows) return err("load entities: " + rows.error().display());
    // The rules are loaded and compiled once for the call and shared by its images. The rows and
    // roots are moved, so the lambda can run only once.
    TagEntitiesCall call{std::move(*rows), std::move(roots), data_dir, threshold,
                         compile_tag_rules(load_tag_rules(*dir)), *handle};
    auto written = resident_tag_entities(resident, *dir, experts, threads, call);
    if (!written) return err(written.error());
    ordered_json out = ordered_json::array();
    for (const auto& w : *written) out.push_back(auto_fill_json(w));
    return out;
  });
  if (!r) return err("join: " + r.error());
  return std::move(*r);
}

}  // namespace

void register_tag_entities_command(dispatch::CommandRegistry& reg) {
  using dispatch::arg;
  using dispatch::inject;
  // The descriptors follow the parameter order of ai_tag_entities, from the app and the four
  // injected states to the caller's arguments.
  reg.add(dispatch::Mode::Async, "ai_tag_entities", ai_tag_entities, dispatch::app(), inject<ai::AiState>("aiState"),
          inject<ai::ResidentState>("residentState"), inject<db::WorkspaceDbState>("workspaceState"),
          inject<db::ProfileDbState>("profileState"), arg<std::string>("workspaceRoot"),
          arg<std::string>("workspaceId"), arg<std::vector<std::string>>("entityIds"),
          arg<std::vector<std::string>>("experts"), arg<float>("threshold"));
}

}  // namespace lumora::ai_tagging
