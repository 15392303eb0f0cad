/*
 * Checks, starts, watches and cancels the tagging run on behalf of the command registry, and
 * answers the candidate counts, the tag rules and the output tags. A start claims the running
 * flag, puts a new cancel flag and a new progress record into the AI state, then hands the work to
 * a detached thread. From then on the commands here reach the run through that shared state: a
 * cancel sets the flag, and a progress request copies the record under its lock.
 */
#include "ai_tagging/commands.hpp"

#include <thread>

#include "ai/catalogue.hpp"
#include "ai/resident.hpp"
#include "ai/runtime.hpp"
#include "ai_tagging/containers.hpp"
#include "ai_tagging/review.hpp"
#include "ai_tagging/run.hpp"
#include "ai_tagging/semantic.hpp"
#include "ai_tagging/tag_entities.hpp"
#include "ai_tagging/tag_rules.hpp"
#include "db/commands/helpers.hpp"
#include "db/commands/roots.hpp"
#include "db/states.hpp"
#include "pipeline/state.hpp"
#include "platform/runtime.hpp"

namespace lumora::ai_tagging {

namespace {

using dispatch::Mode;

// The checks that can fail come before the running flag is claimed, so their early returns have no
// state to put back. After the claim the one error return is that of a thread that cannot be
// started.
Status ai_start_pipeline(platform::App& app, ai::AiState& ai_state, ai::ResidentState& resident,
                         db::WorkspaceDbState& workspace, pipeline::ProgressState& indexing,
                         const AiRunParams& params) {
  auto dir = ai::app_data_dir_or_error(app);
  if (!dir) return err(dir.error());
  if (auto rt = ai::ensure_onnx_runtime(*dir); !rt) return rt;
  if (auto ok = check_experts(params.experts, *dir); !ok) return ok;
  auto handle = db::commands::take_handle(*workspace.cell, db::commands::WORKSPACE_TEXTS);
  if (!handle) return err(handle.error());
  bool expected = false;
  // Of two starts at the same moment only one swaps false to true. The other is refused here,
  // before it can replace the cancel flag or the progress of the first.
  if (!ai_state.running->compare_exchange_strong(expected, true)) return err(std::string("Tagging is already running"));

  // Raised before the unload, so the flag already reads true while the resident models are being
  // dropped.
  resident.pipelineActive->store(true);
  ai::unload_resident(resident);
  // A new flag for this run: a cancel that arrived late for the previous run set the old flag and
  // cannot stop this one.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    auto g = ai_state.cancel->lock();
    if (!g.poisoned()) *g = flag;
  }
  {
    auto g = ai_state.progress->lock();
    if (!g.poisoned()) {
      *g = ai::AiPipelineProgress{};
      g->state = "loading";
      g->experts = params.experts;
    }
  }
  RunContext ctx{*handle,           *dir, params, root_folders(app, params.workspaceId, params.workspaceRoot), ai_state.progress, flag,
                 indexing.progress, indexing.admission};
  // Its own thread: a pause may last a whole indexing run, and no worker
  // of the shared pools is parked on it meanwhile.
  try {
    // std::thread keeps its own copies of the arguments, so the run does not depend on the locals
    // of this function. Nothing joins the detached thread; its outcome shows through the shared
    // state.
    std::thread(run_task, std::move(ctx), ai_state.running, resident.pipelineActive).detach();
  } catch (const std::system_error& e) {
    // With no thread there is no run to lower the two flags, so it is done here. The error is
    // recorded before the running flag falls; the other way round, a start that slipped in between
    // could have its "loading" overwritten by this error.
    const std::string text = std::string("start tagging run: ") + e.what();
    {
      auto g = ai_state.progress->lock();
      if (!g.poisoned()) {
        g->state = "error";
        g->error = text;
      }
    }
    ai_state.running->store(false);
    resident.pipelineActive->store(false);
    return err(text);
  }
  return {};
}

// Only sets the flag and returns at once, without waiting for the run to stop. Before the first
// run the slot may hold no flag, and the request then does nothing.
void ai_cancel_pipeline(ai::AiState& ai_state) {
  auto g = ai_state.cancel->lock();
  if (g.poisoned()) return;
  if (*g && **g) (**g)->store(true);
}

nlohmann::ordered_json ai_get_pipeline_progress(ai::AiState& ai_state) {
  ai::AiPipelineProgress copy;
  {
    // The record is copied under the lock and turned into JSON after it is released, so the run is
    // not held up by the formatting. A poisoned lock yields the default record.
    auto g = ai_state.progress->lock();
    if (!g.poisoned()) copy = *g;
  }
  return to_json(copy);
}

Result<nlohmann::ordered_json> ai_get_candidate_counts(db::WorkspaceDbState& workspace, const AiRunParams& params) {
  auto handle = db::commands::take_handle(*workspace.cell, db::commands::WORKSPACE_TEXTS);
  if (!handle) return err(handle.error());
  // Two results are nested: the outer one fails when the blocking job itself could not be
  // finished, the inner one when the counting failed. The reference to params holds because this
  // call waits for the job's result.
  auto r = platform::run_blocking([db = *handle, &params] { return candidate_counts(*db, params); });
  if (!r) return err("join: " + r.error());
  if (!*r) return err(r->error());
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["untaggedImages"] = (*r)->untaggedImages;
  out["staleContainers"] = (*r)->staleContainers;
  out["pendingReview"] = (*r)->pendingReview;
  return out;
}

Result<nlohmann::ordered_json> ai_get_tag_rules(platform::App& app) {
  auto dir = ai::app_data_dir_or_error(app);
  if (!dir) return err(dir.error());
  return to_json(load_tag_rules(*dir));
}

Result<nlohmann::ordered_json> ai_save_tag_rules(platform::App& app, const TagRules& rules) {
  auto dir = ai::app_data_dir_or_error(app);
  if (!dir) return err(dir.error());
  auto saved = save_tag_rules(rules, *dir);
  if (!saved) return err(saved.error());
  // Answers the rules that save_tag_rules returned, not the ones that came with the request.
  return to_json(*saved);
}

Result<nlohmann::ordered_json> ai_list_output_tags(platform::App& app) {
  auto dir = ai::app_data_dir_or_error(app);
  if (!dir) return err(dir.error());
  auto r = platform::run_blocking([d = *dir] { return list_output_tags(d); });
  if (!r) return err("join: " + r.error());
  return to_json(*r);
}

}  // namespace

namespace {
// Ties the expert id used in the run parameters to the name under which the catalogue lists its
// component; "wd", for one, needs "tagger-art".
struct ExpertComponent {
  std::string_view expert, component;
};
constexpr ExpertComponent EXPERT_COMPONENTS[] = {
    {"wd", "tagger-art"}, {"clip", "embeddings"}, {"ocr", "ocr"}, {"cap", "captions"}};
}  // namespace

// The first id in list order that fails decides the message, and later ids are not looked at.
Status check_experts(const std::vector<std::string>& ids, const std::filesystem::path& dir) {
  for (const auto& id : ids) {
    const ExpertComponent* row = nullptr;
    for (const auto& r : EXPERT_COMPONENTS)
      if (r.expert == id) row = &r;
    if (!row) return err("unknown expert: " + id);
    auto component = ai::find_component(row->component);
    if (!component) return err("unknown expert: " + id);
    if (!ai::component_installed(*component, dir)) return err("model not installed: " + component->name);
  }
  if (ids.empty()) return err(std::string("enable at least one model"));
  return {};
}

// Does its best and reports no failure: without the profile state, its handle or its root list,
// the result holds the primary root alone.
RootFolders root_folders(platform::App& app, const std::string& workspace_id, const std::string& workspace_root) {
  RootFolders roots{workspace_id, workspace_root, {}};
  auto* profile = app.states().get<db::ProfileDbState>();
  if (!profile) return roots;
  auto handle = db::commands::take_handle(*profile->cell, db::commands::PROFILE_TEXTS);
  if (!handle) return roots;
  auto list = db::commands::read_workspace_roots(**handle, workspace_id);
  if (!list) return roots;
  // The primary root is left out because its folder is already set from the argument.
  for (const auto& r : *list)
    if (r.id != workspace_id) roots.others[r.id] = r.path;
  return roots;
}

nlohmann::ordered_json to_json(const ai::AiPipelineProgress& p) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["state"] = p.state;
  o["processed"] = p.processed;
  o["total"] = p.total;
  o["containersProcessed"] = p.containersProcessed;
  o["containersTotal"] = p.containersTotal;
  o["failed"] = p.failed;
  o["tagsGenerated"] = p.tagsGenerated;
  o["currentName"] = p.currentName;
  // A missing estimate or error is written as null, so the key is present in every answer.
  o["etaSeconds"] = p.etaSeconds ? nlohmann::ordered_json(*p.etaSeconds) : nlohmann::ordered_json();
  o["error"] = p.error ? nlohmann::ordered_json(*p.error) : nlohmann::ordered_json();
  o["experts"] = p.experts;
  return o;
}

// The stale containers follow the folder scopes in params, but the pending count binds only the
// workspace id and so covers the whole workspace. The first query that fails ends the count with
// its error.
Result<AiCandidateCounts, std::string> candidate_counts(db::WorkspaceDb& db, const AiRunParams& params) {
  AiCandidateCounts out;
  auto images = count_candidates(db, params);
  if (!images) return err(images.error());
  out.untaggedImages = *images;
  auto stale = scan_containers(db, params);
  if (!stale) return err(stale.error());
  out.staleContainers = stale->size();
  const auto fail = [](const db::DbError& e) { return err("count pending review: " + e.display()); };
  auto reader = db.checkout_reader();
  if (!reader) return fail(reader.error());
  // The same condition as the review queue and its folder list use; change them together, or this
  // number and the queue will disagree.
  auto st = (*reader)->prepare_cached(
      "SELECT COUNT(*) FROM entities WHERE workspaceId = ?1 AND deletedAt IS NULL AND inferredAt IS NOT NULL AND "
      "inferredReviewedAt IS NULL AND (inferredTags IS NOT NULL OR inferredDescription IS NOT NULL OR "
      "inferredOcrText IS NOT NULL)");
  if (!st) return fail(st.error());
  if (auto b = st->bind_text(1, params.workspaceId); !b) return fail(b.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (*row) {
    auto n = st->get_int64(0);
    if (!n) return fail(n.error());
    out.pendingReview = static_cast<std::uint64_t>(*n);
  }
  return out;
}

// The binders after a handler stand in the order of its parameters. The review, semantic and tag
// entity commands are registered from here too, so one call covers them.
void register_ai_tagging_commands(dispatch::CommandRegistry& reg) {
  using dispatch::arg;
  using dispatch::inject;
  reg.add(Mode::Async, "ai_start_pipeline", ai_start_pipeline, dispatch::app(), inject<ai::AiState>("aiState"),
          inject<ai::ResidentState>("residentState"), inject<db::WorkspaceDbState>("workspaceState"),
          inject<pipeline::ProgressState>("pipelineState"), arg<AiRunParams>("params"));
  reg.add(Mode::Async, "ai_cancel_pipeline", ai_cancel_pipeline, inject<ai::AiState>("aiState"));
  reg.add(Mode::Async, "ai_get_pipeline_progress", ai_get_pipeline_progress, inject<ai::AiState>("aiState"));
  reg.add(Mode::Async, "ai_get_candidate_counts", ai_get_candidate_counts,
          inject<db::WorkspaceDbState>("workspaceState"), arg<AiRunParams>("params"));
  reg.add(Mode::Async, "ai_get_tag_rules", ai_get_tag_rules, dispatch::app());
  reg.add(Mode::Async, "ai_save_tag_rules", ai_save_tag_rules, dispatch::app(), arg<TagRules>("rules"));
  reg.add(Mode::Async, "ai_list_output_tags", ai_list_output_tags, dispatch::app());
  register_review_commands(reg);
  register_semantic_commands(reg);
  register_tag_entities_command(reg);
}

}  // namespace lumora::ai_tagging
