// Reviewing what a tagging run suggested: the queue of pending rows and
// the folders holding them, saving one row's decision, putting it back,
// accepting everything pending, clearing rows and striking one tag. Only
// the inferred columns (and, for clearing, the embeddings) are written.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai_tagging/candidates.hpp"
#include "db/connection.hpp"
#include "dispatch/registry.hpp"

namespace lumora::ai_tagging {

struct AiReviewSave {
  std::string workspaceId;
  std::string entityId;
  std::vector<std::string> selectedTags;
  std::optional<std::string> description;
  std::optional<std::string> ocrText;
};
Result<AiReviewSave, std::string> read_ai_review_save(const nlohmann::json& v);

inline constexpr std::size_t ACCEPT_CHUNK = 1000;
inline constexpr std::size_t CLEAR_CHUNK = 500;
inline constexpr std::size_t REVIEW_FOLDER_CAP = 500;

// ASCII letters compared without case, every other byte exactly.
bool same_ascii_folded(std::string_view a, std::string_view b);
// Canonical form of each name, empty ones and later repeats (ASCII case
// folded) dropped, joined with "\n"; nothing left gives none.
std::optional<std::string> selected_tags_text(const std::vector<std::string>& names);
// The new tag text of one pending row at `threshold`: its canonical old
// lines, then the qualifying suggestions not already there.
std::optional<std::string> accepted_tags_text(const std::optional<std::string>& inferred_tags,
                                              const std::optional<std::string>& old_text, float threshold);

// Each fails with the command's prefix and the database error's text.
// The queue is written as JSON text straight from the rows.
Result<std::string, std::string> review_queue_json(db::WorkspaceDb& db, const std::string& workspace_id,
                                                   std::uint32_t limit, std::uint32_t offset,
                                                   const std::optional<std::vector<FolderScope>>& scopes);
Result<nlohmann::ordered_json, std::string> review_folders(db::WorkspaceDb& db, const std::string& workspace_id);
Result<void, std::string> save_review(db::WorkspaceDb& db, const AiReviewSave& save, const std::string& now);
Result<void, std::string> unreview(db::WorkspaceDb& db, const std::string& workspace_id, const std::string& entity_id,
                                   const std::string& now);
// Rows gone between the load and their chunk are skipped and not counted.
Result<std::uint64_t, std::string> accept_all_pending(db::WorkspaceDb& db, const std::string& workspace_id,
                                                      float threshold,
                                                      const std::optional<std::vector<FolderScope>>& scopes);
Result<std::uint64_t, std::string> clear_inferred(db::WorkspaceDb& db, const std::string& workspace_id,
                                                  const std::vector<std::string>& ids);
Result<void, std::string> delete_inferred_tag(db::WorkspaceDb& db, const std::string& workspace_id,
                                              const std::string& entity_id, const std::string& tag,
                                              const std::string& now);

void register_review_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::ai_tagging

namespace lumora::json_read {
template <>
struct Reader<ai_tagging::AiReviewSave> {
  static std::string expected() { return "struct AiReviewSave"; }
  static Result<ai_tagging::AiReviewSave> read(const nlohmann::json& v) { return ai_tagging::read_ai_review_save(v); }
};
template <>
struct Reader<ai_tagging::FolderScope> {
  static std::string expected() { return "struct FolderScope"; }
  static Result<ai_tagging::FolderScope> read(const nlohmann::json& v) {
    auto c = json_strict::Cursor::over_value(v);
    return ai_tagging::read_folder_scope(c);
  }
};
}  // namespace lumora::json_read
