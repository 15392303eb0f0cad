// Groups: creating link containers (by name, or with their first members),
// merging, dissolving, finding an anonymous group by its exact members, and
// restoring the one-folder rule after files moved. Memberships are written
// only through insert_member_of_link (a new group's members by its batch
// form, which keeps the same rules and rows); a group left with at most one live
// link is removed only by abandon_container_if_sparse.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "db/connection.hpp"
#include "db/entity_json.hpp"
#include "db/schema.hpp"

namespace lumora::dispatch {
// A forward declaration is enough here because register_group_commands takes the registry by
// reference; code that calls into the registry needs its full header.
class CommandRegistry;
}

namespace lumora::links {

struct CreateGroupFromMembersArgs {
  db::Entity container;
  std::vector<std::string> memberIds;
  std::vector<std::string> linkIds;
  std::string now;
};
struct GroupFromMembersResult {
  std::string containerId;
  std::vector<std::string> linkIds;
  std::vector<std::string> abandonedContainerIds;
};

struct MergeContainersArgs {
  std::string workspaceId;
  db::Entity newContainer;
  std::vector<std::string> sourceContainerIds;
  std::vector<std::string> extraMemberIds;
  std::vector<std::string> extraLinkIds;
  std::string now;
};
struct MergeContainersResult {
  std::string containerId;
  std::uint32_t reboundLinkCount = 0;
  std::uint32_t extraLinkCount = 0;
  std::uint32_t dissolvedSourceCount = 0;
};

struct DissolveContainerResult {
  std::string containerId;
  std::uint32_t dissolvedLinkCount = 0;
};

struct FindAnonymousLinkContainerArgs {
  std::string workspaceId;
  std::vector<std::string> memberIds;
  std::string kind;
};

struct ApplyFolderLocalityArgs {
  std::vector<std::string> fileIds;
  std::string now;
};
// Dissolved and abandoned groups are reported in separate lists, so a caller that drops removed
// groups from its own state has to go through both.
struct FolderLocalityResult {
  std::uint32_t removedLinkCount = 0;
  std::vector<std::string> dissolvedContainerIds;
  std::vector<std::string> abandonedContainerIds;
};

using db::DbError;
using db::WorkspaceDb;

Result<db::Entity, DbError> create_link_container(WorkspaceDb& db, const db::Entity& entity);
Result<GroupFromMembersResult, DbError> create_group_from_members(WorkspaceDb& db, const CreateGroupFromMembersArgs& a);
// Takes the same arguments as repoint_container_links but starts from the WorkspaceDb. The
// connection form is the one to call when the merge must commit or roll back together with other
// statements.
Result<MergeContainersResult, DbError> merge_containers(WorkspaceDb& db, const MergeContainersArgs& a);
// Inside the caller's transaction.
Result<MergeContainersResult, DbError> repoint_container_links(db::Connection& tx, const MergeContainersArgs& a);
Result<DissolveContainerResult, DbError> dissolve_container(WorkspaceDb& db, const std::string& id,
                                                            const std::string& now);
// Failure and absence are separate answers: a DbError means the lookup could not run, while an
// empty optional means it ran and found no container.
Result<std::optional<std::string>, DbError> find_anonymous_link_container(WorkspaceDb& db,
                                                                          const FindAnonymousLinkContainerArgs& a);
Result<FolderLocalityResult, DbError> apply_member_of_folder_locality(WorkspaceDb& db, const ApplyFolderLocalityArgs& a);

std::string to_json(const GroupFromMembersResult& r);
std::string to_json(const MergeContainersResult& r);
std::string to_json(const DissolveContainerResult& r);
std::string to_json(const FolderLocalityResult& r);

// These readers need different names because they take the same parameter and C++ cannot overload
// on return type alone, whereas the to_json functions differ in their argument. Their error is
// plain text, not a DbError, since no database is involved yet.
Result<CreateGroupFromMembersArgs, std::string> group_args_from_json(const nlohmann::json& v);
Result<MergeContainersArgs, std::string> merge_args_from_json(const nlohmann::json& v);
Result<FindAnonymousLinkContainerArgs, std::string> find_args_from_json(const nlohmann::json& v);
Result<ApplyFolderLocalityArgs, std::string> locality_args_from_json(const nlohmann::json& v);

void register_group_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::links

namespace lumora::json_read {
// Expands to a full specialization of Reader, so it has to be used inside this namespace. #T turns
// the type name into text: for MergeContainersArgs, expected() returns "struct
// MergeContainersArgs".
#define LUMORA_LINK_READER(T, fn)                                          \
  template <>                                                              \
  struct Reader<links::T> {                                                \
    static std::string expected() { return "struct " #T; }                 \
    static Result<links::T> read(const nlohmann::json& v) { return links::fn(v); } \
  };
// A new argument struct needs a line here as well as its own reader function. The specializations
// stay in the header beside the structs because each must be declared before the first use that
// would instantiate Reader for that type.
LUMORA_LINK_READER(CreateGroupFromMembersArgs, group_args_from_json)
LUMORA_LINK_READER(MergeContainersArgs, merge_args_from_json)
LUMORA_LINK_READER(FindAnonymousLinkContainerArgs, find_args_from_json)
LUMORA_LINK_READER(ApplyFolderLocalityArgs, locality_args_from_json)
#undef LUMORA_LINK_READER
}  // namespace lumora::json_read
