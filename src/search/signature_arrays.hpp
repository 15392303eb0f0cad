// The colour signatures and perceptual hashes of one workspace, read once
// into flat arrays held by the open database (WorkspaceDb::derived), so a
// colour, visual or hash search is a scan of memory.
//
// Current: each set carries the write stamp it was read at, and any commit
// to the file moves the stamp (every writer of the signature and hash
// columns, deletes, trash and restore, imports and repairs alike), so the
// next search reads the set again; a workspace switch drops the handle and
// the sets with it. While a write holds the writer no stamp can be taken
// and the search reads the rows as before.
//
// Same answers: the sets keep the rows in the order of the statement the
// search runs without a scope, so an unscoped scan sorts its ties exactly
// as the statement did. With a scope the statement may take another plan
// and meet tied rows in another order, so a scoped answer that holds a tie
// is not given from memory (the caller runs the statement).
//
// Memory: one set per kind per open file, the last workspace searched. A
// visual set takes about 500 bytes per image plus its id (about 540 bytes
// for a 36-character id; 52 MiB at 100,000 images); a hash set its id, the
// decoded hash and 8 bytes. The old set is let go before a new one is read.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "db/connection.hpp"
#include "db/error.hpp"
#include "search/color_match.hpp"
#include "search/search_scope.hpp"
#include "search/similarity.hpp"

namespace lumora::search {

// Ids packed end to end: id i is chars [end[i-1], end[i]).
struct PackedIds {
  std::string chars;
  std::vector<std::uint32_t> end;
  std::string_view at(std::size_t i) const {
    const std::uint32_t from = i ? end[i - 1] : 0;
    return std::string_view(chars).substr(from, end[i] - from);
  }
  std::size_t size() const { return end.size(); }
  void push(std::string_view id) {
    chars.append(id);
    end.push_back(static_cast<std::uint32_t>(chars.size()));
  }
};

inline constexpr std::uint32_t NO_PLACE = UINT32_MAX;  // parentId or rootId NULL

// The live images of a workspace with a signature that decodes.
struct VisualSignatures {
  db::WorkspaceDb::WriteStamp stamp;
  std::string workspaceId;
  PackedIds ids;
  std::vector<VisualFeatures> features;
  std::vector<std::uint32_t> parent, root;  // into places, or NO_PLACE
  std::vector<std::string> places;           // the distinct parent and root ids
  std::size_t bytes() const;
};

// The live images of a workspace with a hash (not 'FAILED') that decodes.
struct HashSignatures {
  db::WorkspaceDb::WriteStamp stamp;
  std::string workspaceId;
  PackedIds ids;
  std::vector<std::uint8_t> hashes;      // decoded, end to end
  std::vector<std::uint32_t> hashEnd;    // as PackedIds::end
  std::size_t bytes() const;
};

using VisualSet = std::shared_ptr<const VisualSignatures>;
using HashSet = std::shared_ptr<const HashSignatures>;

// The workspace's current set, read when the file moved since the held one
// (or another workspace's is held). Null when no stamp can be taken (a
// write holds the writer) or the read failed: the caller reads the rows.
VisualSet visual_signatures(db::WorkspaceDb& db, std::string_view workspace_id);
HashSet hash_signatures(db::WorkspaceDb& db, std::string_view workspace_id);

// The read itself, with no cache: the rows of `candidates_sql` (id,
// visualFeatures, parentId, rootId; parameter 1 the workspace) in the
// statement's order.
Result<std::shared_ptr<VisualSignatures>, db::DbError> read_visual_signatures(db::WorkspaceDb& db,
                                                                              std::string_view workspace_id);
Result<std::shared_ptr<HashSignatures>, db::DbError> read_hash_signatures(db::WorkspaceDb& db,
                                                                          std::string_view workspace_id);

// The scans. nullopt where memory cannot give the statement's answer (a
// scope the set does not carry, or a scoped answer holding a tie).
std::optional<std::vector<SimilarImage>> visual_scan(const VisualSignatures& set, const VisualFeatures& target,
                                                     std::string_view target_id,
                                                     const std::optional<std::string>& exclude_id,
                                                     const std::optional<SearchScope>& scope, std::uint32_t limit);
std::optional<std::vector<SimilarImage>> colour_scan(const VisualSignatures& set, const Hsv8& target,
                                                     const std::optional<SearchScope>& scope, std::uint32_t limit);
std::vector<SimilarImage> hash_scan(const HashSignatures& set, std::span<const std::uint8_t> target,
                                    const PhashQuery& q);

// The index of `id` in the set, if it is there.
std::optional<std::size_t> find_signature(const VisualSignatures& set, std::string_view id);

}  // namespace lumora::search
