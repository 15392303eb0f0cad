// The JSON records of the loopback server: request bodies (strict readers,
// object or array form), the one query, replies and event payloads
// (compact, every key written, absent values null).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "db/commands/roots.hpp"
#include "local_server/queue.hpp"

namespace lumora::local_server {

struct CreateFolderRequest {
  std::optional<std::string> parentId;
  std::optional<std::string> rootId;
  std::string name;
};
struct CreateTagRequest {
  std::string workspaceId;
  std::string name;
};
struct ClearImportsRequest {
  std::vector<std::string> ids;
  std::vector<std::string> paths;
};
struct ImportImageItem {
  std::string url;
  std::optional<std::string> refererUrl;
  std::optional<std::string> sourceName;
  std::optional<std::string> sourceUrl;
  std::optional<std::vector<std::string>> contentTags;
};
struct ImportRequest {
  std::string workspaceId;
  std::optional<std::string> folderId;
  std::optional<std::string> rootId;
  std::vector<ImportImageItem> images;
};

// Errors name the failing value's place first ("images[2].url: ...").
Result<CreateFolderRequest, std::string> read_create_folder_request(std::string_view body);
Result<CreateTagRequest, std::string> read_create_tag_request(std::string_view body);
Result<ClearImportsRequest, std::string> read_clear_imports_request(std::string_view body);
Result<ImportRequest, std::string> read_import_request(std::string_view body);

// `workspaceId` from a form-encoded query ("+" a space, percent escapes
// decoded); other parameters ignored, a repeated one refused.
Result<std::string, std::string> read_pending_imports_query(std::string_view query);

struct ServerStatus {
  std::string version = "1.3.1";
  std::string status = "online";
};
struct WorkspaceSummary {
  std::string id, name, rootPath;
  std::optional<std::string> userName;
  std::vector<db::commands::RootEntry> roots;
};
struct FolderSummary {
  std::string id, name, path;
  std::optional<std::string> parentId, rootId;
};
struct TagSummary {
  std::string id, name;
  std::optional<std::string> backgroundColor, textColor;
  // The name a creating request sent, when `name` differs from it; written
  // only when present.
  std::optional<std::string> requestedName;
};
struct ImportImageResult {
  std::string url;
  std::string status;  // "success" or "error"
  std::optional<std::string> filename, error;
};
struct ImportResponse {
  std::vector<ImportImageResult> results;
  std::uint32_t importedCount = 0;
};
struct ImportStartPayload {
  std::string requestId, workspaceId;
  std::uint32_t total = 0;
};
struct ImportEndPayload {
  std::string requestId, workspaceId;
  std::uint32_t queuedCount = 0, failedCount = 0;
};
struct FolderCreatedPayload {
  std::string folderId, workspaceId;
  std::optional<std::string> parentId;
  std::string workspaceRoot;
};
struct CaptureResult {
  std::string path;
  std::uint32_t width = 0, height = 0;
  std::uint64_t size = 0;
};

nlohmann::ordered_json to_json(const ServerStatus& v);
nlohmann::ordered_json to_json(const WorkspaceSummary& v);
nlohmann::ordered_json to_json(const FolderSummary& v);
nlohmann::ordered_json to_json(const TagSummary& v);
nlohmann::ordered_json to_json(const ImportImageResult& v);
nlohmann::ordered_json to_json(const ImportResponse& v);
nlohmann::ordered_json to_json(const ImportStartPayload& v);
nlohmann::ordered_json to_json(const ImportEndPayload& v);
nlohmann::ordered_json to_json(const FolderCreatedPayload& v);
nlohmann::ordered_json to_json(const CaptureResult& v);
// {"items":[...]} of queue items.
nlohmann::ordered_json pending_imports_json(const std::vector<ImportQueueItem>& items);

}  // namespace lumora::local_server
