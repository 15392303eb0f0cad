/*
 * Translates between the JSON of the local server's interface and its C++ records. Incoming bodies
 * go through read_body, which runs one record reader over a strict cursor and refuses trailing
 * text. The record readers use read_shape for the keys and small helpers for the values. Errors
 * travel as a Failure with the path of the bad value and become one line of text at the end. The
 * outgoing half builds ordered JSON, so keys appear in the order written here.
 */
#include "local_server/wire.hpp"

#include <array>
#include <functional>

#include "base/json_strict.hpp"
#include "files/http_client.hpp"

namespace lumora::local_server {

using json_strict::Cursor;
using files::percent_decode;
using json_strict::Kind;
using json_strict::Status;
using Json = nlohmann::ordered_json;

namespace {

// A failure with the place of the failing value, innermost last.
struct Failure {
  std::string path;
  std::string message;
  std::string text() const { return path.empty() ? message : path + ": " + message; }
};
using Read = Result<void, Failure>;

// Gives a cursor error, which is only a message, the key it belongs to.
Read plain(Status s, std::string_view key) {
  if (s) return {};
  return Err{Failure{std::string(key), s.error()}};
}

Read read_string_list_at(Cursor& c, std::vector<std::string>& out, std::string_view key) {
  // The sequence reader's callback can return only a message, so the failure with its path is kept
  // here on the side. If it is still empty after an error, the list itself was at fault, for
  // instance because the value is no array, and the key alone is named.
  std::optional<Failure> inner;
  auto s = json_strict::read_sequence(c, [&](Cursor& cc) -> Status {
    std::string v;
    if (auto r = json_strict::read_string(cc, v); !r) {
      // A failing element has not been appended yet, so the current size of out is its index. In
      // "ids":["a","b",3] two strings are stored when the number is met, and the path becomes
      // "ids[2]".
      inner = Failure{std::string(key) + "[" + std::to_string(out.size()) + "]", r.error()};
      return r;
    }
    out.push_back(std::move(v));
    return {};
  });
  if (s) return {};
  if (inner) return Err{std::move(*inner)};
  return Err{Failure{std::string(key), s.error()}};
}

Read read_optional_string_list_at(Cursor& c, std::optional<std::vector<std::string>>& out, std::string_view key) {
  auto k = c.peek();
  if (!k) return Err{Failure{std::string(key), k.error()}};
  // Null clears the optional, while an empty array gives a list that is present but empty. The
  // null must be consumed, or the cursor would stay in front of it and the next read would go
  // wrong.
  if (*k == Kind::Null) {
    c.take_null();
    out.reset();
    return {};
  }
  out.emplace();
  return read_string_list_at(c, *out, key);
}

// One record; a field reader's failure keeps its own path under the key.
template <std::size_t N>
Read read_shape(Cursor& c, std::string_view name, const std::array<std::string_view, N>& keys,
                const std::array<bool, N>& required, const std::array<bool, N>& defaulted,
                const std::function<Read(std::size_t, Cursor&)>& field) {
  std::optional<Failure> inner;
  const json_strict::RecordShape shape{name, keys, required, defaulted, true, nullptr};
  auto s = json_strict::read_record(c, shape, [&](std::size_t i, Cursor& cc) -> Status {
    auto r = field(i, cc);
    if (r) return {};
    // Saved before the return because the status handed back to read_record carries only the
    // message. Errors that read_record finds by itself, such as a missing required key, leave
    // inner empty and are reported without a path.
    inner = r.error();
    return err(inner->message);
  });
  if (s) return {};
  if (inner) return Err{std::move(*inner)};
  return Err{Failure{"", s.error()}};
}

template <class T, class F>
Result<T, std::string> read_body(std::string_view body, F&& reader) {
  auto c = Cursor::over_text(body);
  T out;
  if (auto r = reader(c, out); !r) return err(r.error().text());
  // A complete record followed by more text is an error too, so {"ids":[],"paths":[]} with a
  // second value behind it is refused.
  if (auto f = c.finish(); !f) return err(f.error());
  return out;
}

constexpr std::array<std::string_view, 3> FOLDER_KEYS = {"parentId", "rootId", "name"};
// Only name is required. The last case of the switch stands for index 2, so a key added to
// FOLDER_KEYS needs its own case before it.
Read read_folder(Cursor& c, CreateFolderRequest& v) {
  return read_shape<3>(c, "CreateFolderRequest", FOLDER_KEYS, {false, false, true}, {false, true, false},
                       [&](std::size_t i, Cursor& cc) -> Read {
                         switch (i) {
                           case 0: return plain(json_strict::read_optional_string(cc, v.parentId), "parentId");
                           case 1: return plain(json_strict::read_optional_string(cc, v.rootId), "rootId");
                           default: return plain(json_strict::read_string(cc, v.name), "name");
                         }
                       });
}

constexpr std::array<std::string_view, 2> TAG_KEYS = {"workspaceId", "name"};
Read read_tag(Cursor& c, CreateTagRequest& v) {
  return read_shape<2>(c, "CreateTagRequest", TAG_KEYS, {true, true}, {false, false}, [&](std::size_t i, Cursor& cc) -> Read {
    if (i == 0) return plain(json_strict::read_string(cc, v.workspaceId), "workspaceId");
    return plain(json_strict::read_string(cc, v.name), "name");
  });
}

constexpr std::array<std::string_view, 2> CLEAR_KEYS = {"ids", "paths"};
Read read_clear(Cursor& c, ClearImportsRequest& v) {
  return read_shape<2>(c, "ClearImportsRequest", CLEAR_KEYS, {true, true}, {false, false},
                       [&](std::size_t i, Cursor& cc) -> Read {
                         if (i == 0) return read_string_list_at(cc, v.ids, "ids");
                         return read_string_list_at(cc, v.paths, "paths");
                       });
}

constexpr std::array<std::string_view, 5> IMAGE_KEYS = {"url", "refererUrl", "sourceName", "sourceUrl", "contentTags"};
// Reads one element of the images list, in which only url is required. Paths in its failures are
// relative to the image; read_images adds the position.
Read read_image(Cursor& c, ImportImageItem& v) {
  return read_shape<5>(c, "ImportImageItem", IMAGE_KEYS, {true, false, false, false, false},
                       {false, false, false, false, false}, [&](std::size_t i, Cursor& cc) -> Read {
                         switch (i) {
                           case 0: return plain(json_strict::read_string(cc, v.url), "url");
                           case 1: return plain(json_strict::read_optional_string(cc, v.refererUrl), "refererUrl");
                           case 2: return plain(json_strict::read_optional_string(cc, v.sourceName), "sourceName");
                           case 3: return plain(json_strict::read_optional_string(cc, v.sourceUrl), "sourceUrl");
                           default: return read_optional_string_list_at(cc, v.contentTags, "contentTags");
                         }
                       });
}

constexpr std::array<std::string_view, 4> IMPORT_KEYS = {"workspaceId", "folderId", "rootId", "images"};
Read read_images(Cursor& c, std::vector<ImportImageItem>& out) {
  std::optional<Failure> inner;
  auto s = json_strict::read_sequence(c, [&](Cursor& cc) -> Status {
    ImportImageItem item;
    if (auto r = read_image(cc, item); !r) {
      const std::string at = "images[" + std::to_string(out.size()) + "]";
      // Puts the element's position in front of the path from read_image. A bad url in the third
      // image gives "images[2].url", and a bad second tag in the first gives
      // "images[0].contentTags[1]". A fault of the record as a whole has no path of its own, so
      // only "images[2]" is named, without a trailing dot.
      inner = Failure{r.error().path.empty() ? at : at + "." + r.error().path, r.error().message};
      return err(inner->message);
    }
    out.push_back(std::move(item));
    return {};
  });
  if (s) return {};
  if (inner) return Err{std::move(*inner)};
  return Err{Failure{"images", s.error()}};
}

Read read_import(Cursor& c, ImportRequest& v) {
  return read_shape<4>(c, "ImportRequest", IMPORT_KEYS, {true, false, false, true}, {false, false, true, false},
                       [&](std::size_t i, Cursor& cc) -> Read {
                         switch (i) {
                           case 0: return plain(json_strict::read_string(cc, v.workspaceId), "workspaceId");
                           case 1: return plain(json_strict::read_optional_string(cc, v.folderId), "folderId");
                           case 2: return plain(json_strict::read_optional_string(cc, v.rootId), "rootId");
                           default: {
                             v.images.clear();
                             auto r = read_images(cc, v.images);
                             if (r) return {};
                             // read_images already names the place from the top.
                             Failure f = r.error();
                             if (f.path.rfind("images", 0) != 0) f.path = "images";
                             return Err{std::move(f)};
                           }
                         }
                       });
}

Json or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Result<CreateFolderRequest, std::string> read_create_folder_request(std::string_view body) {
  return read_body<CreateFolderRequest>(body, read_folder);
}
Result<CreateTagRequest, std::string> read_create_tag_request(std::string_view body) {
  return read_body<CreateTagRequest>(body, read_tag);
}
Result<ClearImportsRequest, std::string> read_clear_imports_request(std::string_view body) {
  return read_body<ClearImportsRequest>(body, read_clear);
}
Result<ImportRequest, std::string> read_import_request(std::string_view body) {
  return read_body<ImportRequest>(body, read_import);
}

// Walks the pairs between '&' signs and ignores keys other than workspaceId. For
// "x=1&workspaceId=a%2Fb" it skips x and returns "a/b". A second workspaceId is refused rather
// than letting either value win, and an absent one is an error.
Result<std::string, std::string> read_pending_imports_query(std::string_view query) {
  std::optional<std::string> id;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    // The key is decoded before it is compared, so a percent-encoded spelling of workspaceId is
    // recognised and also counts as a duplicate. Without '=' the substring is the whole pair.
    const std::string key = percent_decode(pair.substr(0, eq), true);
    if (key != "workspaceId") continue;
    if (id) return err(json_strict::duplicate_field("workspaceId"));
    // A bare "workspaceId" without '=' counts as present with an empty value, so it does not lead
    // to the missing-field error.
    id = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
  }
  if (!id) return err(json_strict::missing_field("workspaceId"));
  return *id;
}

Json to_json(const ServerStatus& v) { return Json{{"version", v.version}, {"status", v.status}}; }

Json to_json(const WorkspaceSummary& v) {
  Json roots = Json::array();
  for (const auto& r : v.roots) roots.push_back(Json{{"id", r.id}, {"path", r.path}, {"alias", or_null(r.alias)}});
  return Json{{"id", v.id}, {"name", v.name}, {"rootPath", v.rootPath}, {"userName", or_null(v.userName)}, {"roots", roots}};
}

Json to_json(const FolderSummary& v) {
  return Json{{"id", v.id}, {"name", v.name}, {"path", v.path}, {"parentId", or_null(v.parentId)}, {"rootId", or_null(v.rootId)}};
}

Json to_json(const TagSummary& v) {
  Json j{{"id", v.id}, {"name", v.name}, {"backgroundColor", or_null(v.backgroundColor)}, {"textColor", or_null(v.textColor)}};
  // Left out altogether when absent, unlike the two colours, which are then written as null.
  if (v.requestedName) j["requestedName"] = *v.requestedName;
  return j;
}

Json to_json(const ImportImageResult& v) {
  return Json{{"url", v.url}, {"status", v.status}, {"filename", or_null(v.filename)}, {"error", or_null(v.error)}};
}

Json to_json(const ImportResponse& v) {
  Json results = Json::array();
  for (const auto& r : v.results) results.push_back(to_json(r));
  return Json{{"results", results}, {"importedCount", v.importedCount}};
}

Json to_json(const ImportStartPayload& v) {
  return Json{{"requestId", v.requestId}, {"workspaceId", v.workspaceId}, {"total", v.total}};
}

Json to_json(const ImportEndPayload& v) {
  return Json{{"requestId", v.requestId}, {"workspaceId", v.workspaceId}, {"queuedCount", v.queuedCount},
              {"failedCount", v.failedCount}};
}

Json to_json(const FolderCreatedPayload& v) {
  return Json{{"folderId", v.folderId}, {"workspaceId", v.workspaceId}, {"parentId", or_null(v.parentId)},
              {"workspaceRoot", v.workspaceRoot}};
}

Json to_json(const CaptureResult& v) {
  return Json{{"path", v.path}, {"width", v.width}, {"height", v.height}, {"size", v.size}};
}

// Wraps the list in an object with the single key "items"; an empty queue gives an empty array
// there, not null.
Json pending_imports_json(const std::vector<ImportQueueItem>& items) {
  Json list = Json::array();
  for (const auto& i : items) list.push_back(to_json(i));
  return Json{{"items", list}};
}

}  // namespace lumora::local_server
