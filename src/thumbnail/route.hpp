// The "thumb" route of the loopback origin: GET /thumb/<absolute file path
// percent-encoded as one component>[?v=<version>] answers the bytes of a file
// inside a thumbnail folder, with caching headers that let the webview keep a
// versioned thumbnail for a year and revalidate an unversioned one with
// If-None-Match.
//
// Only files strictly inside one of the allowed thumbnail folders are served.
// The workspace code supplies those folders (the "lumora-thumbnails" folders
// of the registered workspaces) through set_thumb_folder_provider; until it
// does, every request is refused with 403.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/transport.hpp"

namespace lumora::thumbnail {

inline constexpr std::string_view THUMB_FOLDER_NAME = "lumora-thumbnails";

// Largest file served. A thumbnail, animated ones included, is a small
// fraction of this; anything bigger put in the folder is not one of ours.
inline constexpr std::uint64_t MAX_THUMB_FILE_BYTES = 64ull << 20;

struct ThumbRequest {
  std::string path;  // percent-decoded; invalid UTF-8 replaced by U+FFFD
  bool versioned = false;
  std::optional<std::string> if_none_match;
};

struct ThumbResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::string body;

  // The value of the first header named `name` (exact case), or empty.
  std::string header(std::string_view name) const;
};

// The folders whose files may be served. Called once per request, from any
// thread; must be thread-safe. Passing an empty function allows nothing.
using ThumbFolderProvider = std::function<std::vector<std::filesystem::path>()>;
void set_thumb_folder_provider(ThumbFolderProvider provider);

// Builds the request from the encoded path after the route prefix, the query
// (without "?", nullopt when the URL had none) and the If-None-Match header.
ThumbRequest parse_thumb_request(std::string_view encoded_path, std::optional<std::string_view> query,
                                 std::optional<std::string_view> if_none_match);

// Status with Access-Control-Allow-Origin "*" and an empty body.
ThumbResponse thumb_static_response(int status);

// Blocking (file-system access). 403 for a path with control bytes, a relative
// path, a ".." component, no "lumora-thumbnails" component, or one outside the
// allowed folders (also after resolving links); 404 when there is no plain
// file (a folder, FIFO or device answers at once: the open never waits) or
// the file is past MAX_THUMB_FILE_BYTES; 304 when if_none_match equals the
// ETag byte for byte; else 200 with the whole file (500 for a read error
// other than a vanished file). A file within MAX_THUMB_FILE_BYTES but past
// max_bytes answers 413, unread (the batched route's cap).
ThumbResponse serve_thumbnail_file(const std::string& path, bool versioned,
                                   const std::optional<std::string>& if_none_match,
                                   std::uint64_t max_bytes = MAX_THUMB_FILE_BYTES);

// One percent-encoded path component as "/thumb/" reads it: %XX sequences
// become bytes (a '%' without two hex digits stays), then invalid UTF-8 is
// replaced by U+FFFD.
std::string decode_thumb_component(std::string_view encoded);

// Runs `work` on a blocking worker while holding one of the 16 thumbnail
// request permits, released once it is done; nullopt when the worker failed.
std::optional<std::string> run_under_thumb_permit(const std::function<std::string()>& work);

// The route handler for Transport::add_get_route("/thumb/", ...): parses,
// takes one of the 16 request permits, serves on a blocking worker (a failure
// there answers 500) and releases the permit once the answer is built.
platform::RawResponse thumb_route(const platform::RawRequest& request);

}  // namespace lumora::thumbnail
