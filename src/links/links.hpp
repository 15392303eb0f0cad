// The link table's insert path and the link commands: creating links one by
// one or in a batch, reordering a container's members, listing the links of
// an entity, the membership flags of a selection, and deleting links by id
// or by endpoint.
//
// Rules every write here keeps, inside its caller's transaction:
//   1. Both endpoints are entities of the link's workspace and differ
//      (check_link_endpoints); a soft-deleted endpoint passes.
//   2. A link container is an endpoint only of "member-of" links.
//   3. A member is an image; the live members of one container share one
//      parentId; an image is a live member of one container at most, so
//      joining another moves it (insert_member_of_link, the one path).
//   4. An equal live link is never an error: the insert reports false.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "links/link_types.hpp"

namespace lumora::dispatch {
class CommandRegistry;
}

namespace lumora::links {

using db::Connection;
using db::DbError;
using db::WorkspaceDb;

Result<void, DbError> check_link_endpoints(Connection& tx, const std::string& workspace_id, const std::string& from_id,
                                           const std::string& to_id);
// `label` is "fromId" or "toId"; a missing entity passes.
Result<void, DbError> endpoint_kind(Connection& tx, std::string_view label, const std::string& id,
                                    std::string_view link_kind);
// True when inserted, false when an equal live link exists.
Result<bool, DbError> insert_link(Connection& tx, const EntityLink& link);

// A batch's endpoints, read in one pass over their sorted ids, for the rules
// above without their per-link look-ups: whether the row is of the batch's
// workspace (SQL equality, as check_link_endpoints compares) and whether its
// kind is a link container.
struct EndpointRow {
  bool found = false;
  bool inWorkspace = false;
  bool linkContainer = false;
  std::optional<DbError> kindError;  // a kind that is not text
};
struct EndpointRows {
  std::vector<std::string_view> ids;  // sorted, unique; views into the batch's links
  std::vector<EndpointRow> rows;      // one per id
  // The row of `id`; nullptr when no entity has that id.
  const EndpointRow* find(std::string_view id) const;
};
Result<EndpointRows, DbError> endpoint_rows(Connection& tx, const std::string& workspace_id,
                                            const std::vector<EntityLink>& links);
// check_link_endpoints and insert_link over those rows: same answers and
// texts while no entity row has changed since they were read. The insert
// statement is the batch's own, prepared once (INSERT_LINK_SQL).
Result<void, DbError> check_link_endpoints(const EndpointRows& rows, const std::string& workspace_id,
                                           const std::string& from_id, const std::string& to_id);
Result<bool, DbError> insert_link(db::Statement& insert, const EndpointRows& rows, const EntityLink& link);
// Any link with that statement: true inserted, false an equal live link.
Result<bool, DbError> insert_prepared(db::Statement& insert, const EntityLink& link);
extern const std::string_view INSERT_LINK_SQL;
bool is_link_unique_violation(const DbError& e);

struct MemberOfOutcome {
  bool inserted = false;
  std::optional<std::string> previousContainerId;
};
// The refusal of a member that is no image ("fromId=<id> kind=... fileType=..."),
// or that has no row at all (found false).
DbError member_kind_refusal(const std::string& from_id, std::optional<std::string_view> kind,
                            std::optional<std::string_view> file_type, bool found);
// The single write path of memberships (a new group's members go in by its
// batch form, create_group_from_members); the caller rolls back on failure.
Result<MemberOfOutcome, DbError> insert_member_of_link(Connection& tx, const EntityLink& link);
// A group is a link container: fails (InvalidLinkEndpointKind, "<role>=<id>
// kind=<kind> ...") when `id` names an entity of another kind. An id with
// no row passes; the callers' own checks answer for it.
Result<void, DbError> require_link_container(Connection& tx, std::string_view role, const std::string& id);

struct CreateLinksManyResult {
  std::uint32_t inserted = 0;
  std::uint32_t skipped = 0;
  std::vector<std::string> abandonedContainerIds;  // ascending, unique
};
std::string to_json(const CreateLinksManyResult& r);

Result<std::optional<EntityLink>, DbError> create_link_transaction(WorkspaceDb& db, const EntityLink& link,
                                                                   bool member_of);
Result<CreateLinksManyResult, DbError> create_links_transaction(WorkspaceDb& db, const std::vector<EntityLink>& links,
                                                                const std::string& workspace_id);
Result<std::uint32_t, DbError> delete_links_transaction(WorkspaceDb& db, const std::vector<std::string>& ids,
                                                        const std::string& now);

struct DeleteLinksByEndpointArgs {
  std::string workspaceId;
  std::optional<std::string> fromId, toId, kind;
  std::optional<std::vector<std::string>> fromIds, toIds;
  std::string now;
};
Result<DeleteLinksByEndpointArgs, std::string> delete_by_endpoint_args_from_json(const nlohmann::json& v);
Result<std::uint32_t, DbError> delete_links_by_endpoint_transaction(WorkspaceDb& db,
                                                                    const DeleteLinksByEndpointArgs& a);

enum class LinkDirection { From, To, Both };
struct GetLinksForEntityArgs {
  std::string entityId;
  std::optional<std::string> kind;
  LinkDirection direction = LinkDirection::Both;
  bool endpointAlive = false;
};
Result<GetLinksForEntityArgs, std::string> links_for_entity_args_from_json(const nlohmann::json& v);
Result<std::vector<EntityLink>, DbError> query_entity_links(WorkspaceDb& db, const GetLinksForEntityArgs& a);

struct LinkMembership {
  bool hasMemberOf = false;
  bool hasCrossRef = false;
};
Result<std::map<std::string, LinkMembership>, DbError> get_link_membership(WorkspaceDb& db,
                                                                           const std::vector<std::string>& ids);

Result<bool, DbError> set_link_position(WorkspaceDb& db, const std::string& link_id,
                                        std::optional<std::int64_t> position, const std::string& now);
struct SetLinkPositionsManyArgs {
  std::string kind;
  std::string now;
  std::string containerId;
  std::vector<std::string> orderedFromIds;
};
Result<SetLinkPositionsManyArgs, std::string> positions_args_from_json(const nlohmann::json& v);
Result<std::uint32_t, DbError> set_link_positions(WorkspaceDb& db, const SetLinkPositionsManyArgs& a);

// Registers every command of links, groups, the backfill and the graph.
void register_link_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::links

namespace lumora::json_read {
template <>
struct Reader<links::DeleteLinksByEndpointArgs> {
  static std::string expected() { return "struct DeleteLinksByEndpointArgs"; }
  static Result<links::DeleteLinksByEndpointArgs> read(const nlohmann::json& v) {
    return links::delete_by_endpoint_args_from_json(v);
  }
};
template <>
struct Reader<links::GetLinksForEntityArgs> {
  static std::string expected() { return "struct GetLinksForEntityArgs"; }
  static Result<links::GetLinksForEntityArgs> read(const nlohmann::json& v) {
    return links::links_for_entity_args_from_json(v);
  }
};
template <>
struct Reader<links::SetLinkPositionsManyArgs> {
  static std::string expected() { return "struct SetLinkPositionsManyArgs"; }
  static Result<links::SetLinkPositionsManyArgs> read(const nlohmann::json& v) {
    return links::positions_args_from_json(v);
  }
};
}  // namespace lumora::json_read
