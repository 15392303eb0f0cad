/*
 * Serves the local HTTP interface through which workspaces, folders, tags and imported images are
 * read and created. build_router puts guard in front of the routing, so host, origin, content type
 * and declared body size are settled before a handler runs. A handler with a JSON body then goes
 * through take_body and parse_body, and each of these sets the reply itself when it fails. Steps
 * on the database run inside guarded_step, which turns exceptions into a RouteError. Writers share
 * state.write_lock, while the watcher is told to ignore files and folders made here.
 * DelayedRelease later takes new folders off that ignore list.
 */
#include "local_server/routes.hpp"

#include <atomic>
#include <chrono>
#include <ctime>
#include <exception>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "base/json_write.hpp"
#include "base/json_strict.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "files/watcher.hpp"
#include "local_server/image_downloader.hpp"
#include "platform/guarded_server.hpp"

namespace lumora::local_server {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view INTAKE_ROUTES_TARGET = "lumora_lib::local_server::routes";
constexpr const char* INTAKE_TEXT_TYPE = "text/plain; charset=utf-8";
constexpr const char* INTAKE_JSON_TYPE = "application/json";
constexpr const char* ALLOWED_METHODS = "GET,POST,DELETE,OPTIONS";
// The allowed-origin header echoes the caller's origin, so one URL has different answers for
// different callers. Naming these headers in Vary keeps a cache from handing one origin's answer
// to another.
constexpr const char* VARY_VALUE = "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";

void text_reply(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(message, INTAKE_TEXT_TYPE);
}
void error_reply(httplib::Response& res, const RouteError& e) { text_reply(res, e.status, e.message); }
void json_body_reply(httplib::Response& res, int status, const nlohmann::ordered_json& value) {
  res.status = status;
  res.set_content(json_write::dump(value), INTAKE_JSON_TYPE);
}

// A blocking step whose failure (an exception) becomes the frame's 500.
template <class F>
auto guarded_step(F&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::exception& e) {
    log::error(INTAKE_ROUTES_TARGET, "[PANIC] [SERVER] {}", e.what());
    return err(RouteError{500, std::string("task failed: ") + e.what()});
  } catch (...) {
    log::error(INTAKE_ROUTES_TARGET, "[PANIC] [SERVER] unknown failure");
    return err(RouteError{500, "task failed"});
  }
}

// ---- Guard and cross-origin layer ----------------------------------------------

httplib::Server::HandlerResponse refuse(httplib::Response& res, int status, const std::string& message) {
  text_reply(res, status, message);
  // The body was never read: the connection cannot carry another request,
  // and closes after the answer rather than reading the rest.
  res.set_header("Connection", "close");
  platform::mark_body_left_unread();
  return httplib::Server::HandlerResponse::Handled;
}

// The routes that read a JSON body; other methods on their paths get 405.
bool takes_json_body(const httplib::Request& req) {
  const std::string& p = req.path;
  if (req.method == "DELETE") return p == "/api/pending-imports";
  if (req.method != "POST") return false;
  if (p == "/api/import" || p == "/api/tags") return true;
  constexpr std::string_view prefix = "/api/workspaces/", suffix = "/folders";
  // The strict comparison demands at least one character of workspace id. Prefix and suffix have
  // 16 and 8 characters, so "/api/workspaces//folders" with 24 is turned down, while
  // "/api/workspaces/a/folders" with 25 passes. It also keeps the two compared ranges from
  // overlapping.
  return p.size() > prefix.size() + suffix.size() && p.compare(0, prefix.size(), prefix) == 0 &&
         p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Runs ahead of every route and answers Handled when it has written the reply, Unhandled to let
// routing go on. The order matters: the host is checked first, then the origin, and the
// cross-origin headers are set before the content type and length checks. An allowed page can
// therefore read a 415 or 413 instead of seeing an opaque network error.
httplib::Server::HandlerResponse guard(const ServerState& state, const httplib::Request& req, httplib::Response& res) {
  const std::string port = std::to_string(state.port.load());
  // Only the first of repeated headers would be checked, where another
  // reader may take the last.
  if (platform::raw_head_header_count("Host") > 1) return refuse(res, 400, "Repeated Host header");
  if (platform::raw_head_header_count("Origin") > 1) return refuse(res, 400, "Repeated Origin header");
  const std::string host = req.get_header_value("Host");
  // The comparison is exact and includes the port. With port 8000, "localhost:8000" passes, but
  // "localhost" alone or another name that resolves to this machine gets 403.
  if (host != "127.0.0.1:" + port && host != "localhost:" + port) return refuse(res, 403, "Forbidden host");
  res.set_header("Vary", VARY_VALUE);
  // An Origin header that is present but empty counts as an origin and must pass origin_allowed
  // like any other value. A request with no Origin header at all skips that check and gets no
  // cross-origin headers.
  const bool has_origin = req.has_header("Origin") || platform::raw_head_has_empty_header("Origin");
  if (has_origin) {
    const std::string origin = req.get_header_value("Origin");
    if (!origin_allowed(origin)) return refuse(res, 403, "Forbidden origin");
    res.set_header("Access-Control-Allow-Origin", origin);
  }
  if (req.method == "OPTIONS") {
    // Every OPTIONS, preflight or not, is the layer's own answer.
    if (has_origin) {
      res.set_header("Access-Control-Allow-Methods", ALLOWED_METHODS);
      res.set_header("Access-Control-Allow-Headers", "content-type");
    }
    res.status = 200;
    return httplib::Server::HandlerResponse::Handled;
  }
  if (takes_json_body(req) && !platform::is_json_content_type(req.get_header_value("Content-Type")))
    return refuse(res, 415, "Expected request with `Content-Type: application/json`");
  // Looks at the announced length only, so an oversized body is refused before any of it is read.
  // take_body applies the same MAX_BODY_BYTES to the bytes that really arrive.
  switch (platform::check_declared_length(req, MAX_BODY_BYTES)) {
    case platform::DeclaredLength::NotDigits:
      return refuse(res, 400, "Invalid Content-Length");
    case platform::DeclaredLength::TooLarge:
      return refuse(res, 413, "Failed to buffer the request body: length limit exceeded");
    default:
      break;
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

// The body under the cap, or the reply already set.
std::optional<std::string> take_body(const httplib::ContentReader& reader, httplib::Response& res) {
  std::string body;
  switch (platform::read_capped_body(reader, MAX_BODY_BYTES, body)) {
    case platform::BodyRead::Complete:
      return body;
    case platform::BodyRead::TooLarge:
      res.set_header("Connection", "close");
      text_reply(res, 413, "Failed to buffer the request body: length limit exceeded");
      return std::nullopt;
    case platform::BodyRead::Broken:
      res.set_header("Connection", "close");
      text_reply(res, 400, "Failed to read the request body");
      return std::nullopt;
  }
  return std::nullopt;
}

// A record from a JSON body: 400 when the text is not JSON at all, 422 when
// it does not fit the record (duplicate keys included).
template <class T>
std::optional<T> parse_body(const std::string& body, Result<T, std::string> (*reader)(std::string_view),
                            httplib::Response& res) {
  // This first pass only separates 400 from 422. The text {"name": is not JSON and gets 400, while
  // {"name":1} is valid JSON, goes on to the reader and gets 422 because name must be a string.
  // Duplicate keys pass accept as well, so the strict reader is what refuses them.
  if (!nlohmann::json::accept(body)) {
    // With the reader's reason, as "trailing characters at line 1 column 3".
    auto c = json_strict::Cursor::over_text(body);
    // The strict cursor goes over the text again just to find a reason: skip covers one value and
    // finish catches what follows it. Should the cursor find nothing wrong where accept did, the
    // message goes out without a reason.
    auto read = c.skip();
    if (read) read = c.finish();
    text_reply(res, 400, read ? std::string("Failed to parse the request body as JSON")
                              : "Failed to parse the request body as JSON: " + read.error());
    return std::nullopt;
  }
  auto v = reader(body);
  if (!v) {
    text_reply(res, 422, "Failed to deserialize the JSON body into the target type: " + v.error());
    return std::nullopt;
  }
  return std::move(v).value();
}

// ---- Routes --------------------------------------------------------------------

void get_status(httplib::Response& res) { json_body_reply(res, 200, to_json(ServerStatus{})); }

void list_workspaces(const ServerState& state, httplib::Response& res) {
  auto list = guarded_step([&] { return load_workspace_list(state.profile_db_path); });
  if (!list) return error_reply(res, list.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& w : *list) out.push_back(to_json(w));
  json_body_reply(res, 200, out);
}

void list_folders(const ServerState& state, const std::string& workspace_id, httplib::Response& res) {
  auto list = guarded_step([&] { return list_workspace_folders(state.profile_db_path, workspace_id, state.relocate_gate); });
  if (!list) return error_reply(res, list.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& f : *list) out.push_back(to_json(f));
  json_body_reply(res, 200, out);
}

void list_tags(const ServerState& state, const std::string& workspace_id, httplib::Response& res) {
  auto list = guarded_step([&] { return list_workspace_tags(state.profile_db_path, workspace_id, state.relocate_gate); });
  if (!list) return error_reply(res, list.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& t : *list) out.push_back(to_json(t));
  json_body_reply(res, 200, out);
}

// Takes the key out of the watcher's ignore set five seconds later.
void unignore_path_after_delay(std::string path) { folder_unignore().schedule(std::move(path)); }

// Makes a folder in two places, as a row in the workspace database and as a directory on disk. The
// row comes first and is deleted again if the directory cannot be made, so a failed request leaves
// no row without a folder. The event and the 201 reply are sent only once both exist.
void create_folder(ServerState& state, const std::string& workspace_id, const CreateFolderRequest& req,
                   httplib::Response& res) {
  // Held from planning to the reply, so that no other request under this lock can change folders
  // between the checks in prepare_new_folder and the insert that relies on them.
  std::lock_guard lock(state.write_lock);
  auto plan = guarded_step([&] {
    return prepare_new_folder(state.profile_db_path, workspace_id, req.name, req.parentId, req.rootId, state.relocate_gate);
  });
  if (!plan) return error_reply(res, plan.error());
  const std::string id = new_uuid_v4();
  const std::string now = time::now_iso();
  // The lambda spells out its return type because guarded_step takes its own from it and needs one
  // that can hold a RouteError.
  auto inserted = guarded_step([&]() -> Result<void, RouteError> { return insert_folder_row(*plan, id, req.parentId, now); });
  if (!inserted) return error_reply(res, inserted.error());
  const std::string folder_text = plan->folder_dir.string();
  // The ignore entry and the pause must both be in place before the directory appears, or the
  // watcher could report it as a change from outside. The pause ends right after the creation; the
  // ignore entry stays longer, to cover notifications that arrive late.
  files::add_ignore_path(folder_text);
  files::pause_watcher(plan->root_folder);
  std::error_code ec;
  fs::create_directories(plan->folder_dir, ec);
  // Success is accepted only if a directory really stands at the path. Otherwise ec is filled in,
  // and the request takes the same way out as any other disk error: watcher resumed, ignore entry
  // scheduled for removal, row deleted, 500 sent.
  if (!ec && !fs::is_directory(plan->folder_dir)) ec = std::make_error_code(std::errc::not_a_directory);
  files::resume_watcher(plan->root_folder);
  unignore_path_after_delay(folder_text);
  if (ec) {
    delete_entity_row(plan->workspace_db, id);
    return text_reply(res, 500, "Failed to create folder on disk: " + ec.message());
  }
  emit_event(state, "extension:folder-created",
             to_json(FolderCreatedPayload{id, workspace_id, req.parentId, plan->root_folder}));
  json_body_reply(res, 201, to_json(FolderSummary{id, plan->name, plan->parent_path, req.parentId, plan->root_id}));
}

void create_tag(ServerState& state, const CreateTagRequest& req, httplib::Response& res) {
  std::lock_guard lock(state.write_lock);
  auto tag = guarded_step(
      [&] { return find_or_create_server_tag(state.profile_db_path, req.workspaceId, req.name, state.relocate_gate); });
  if (!tag) return error_reply(res, tag.error());
  // The first half of the pair is the HTTP status and the second is the tag, so the lookup itself
  // decides which success code is sent.
  json_body_reply(res, tag->first, to_json(tag->second));
}

void list_pending_imports(const ServerState& state, const httplib::Request& req, httplib::Response& res) {
  // The raw request target is parsed here instead of httplib's parameter map, so that
  // read_pending_imports_query can tell a repeated or missing workspaceId from a valid one.
  // Without a '?' the query is empty, and the answer is 400.
  const auto q = req.target.find('?');
  auto id = read_pending_imports_query(q == std::string::npos ? std::string_view() : std::string_view(req.target).substr(q + 1));
  if (!id) return text_reply(res, 400, "Failed to deserialize query string: " + id.error());
  // Reads without write_lock. The queue file is replaced by a rename, so a reader gets a whole
  // list, either from before or from after a concurrent write.
  auto queue = read_import_queue(state.app_data_dir);
  if (!queue) return text_reply(res, 500, queue.error());
  std::vector<ImportQueueItem> kept;
  for (auto& item : *queue)
    if (item.workspaceId == *id) kept.push_back(std::move(item));
  json_body_reply(res, 200, pending_imports_json(kept));
}

void clear_pending_imports(ServerState& state, const ClearImportsRequest& req, httplib::Response& res) {
  // Removal reads the queue, filters it and writes it back. Without the lock, items that an import
  // appends in between would be lost in the write. The paths are handed to the watcher's ignore
  // list only after the removal has succeeded.
  std::lock_guard lock(state.write_lock);
  const std::set<std::string> ids(req.ids.begin(), req.ids.end());
  if (auto r = remove_from_import_queue(state.app_data_dir, ids); !r) return text_reply(res, 500, r.error());
  files::add_import_ignore_paths(req.paths);
  res.status = 200;
}

// Runs on leaving the import, however it leaves: the watcher's pause is
// lifted and the batch the interface waits on is ended.
struct ImportEnd {
  ServerState& state;
  ImportEndPayload payload;
  std::optional<std::string> paused_root;
  ~ImportEnd() {
    if (paused_root) files::resume_watcher(*paused_root);
    emit_event(state, "import:end", to_json(payload));
  }
};

// Downloads the images in parallel, then queues the saved ones for the interface. A failed
// download does not fail the request: it appears as an "error" entry in the results. Only an
// unusable target folder or trouble with the queue gives an error status for the whole import.
void import_images(ServerState& state, const ImportRequest& req, httplib::Response& res) {
  const std::string request_id = new_uuid_v4();
  const auto total = static_cast<std::uint32_t>(req.images.size());
  emit_event(state, "import:start", to_json(ImportStartPayload{request_id, req.workspaceId, total}));
  // The payload starts as the worst case, with nothing queued and all images failed. An early
  // return therefore reports the right figures without touching it; the real counts are filled in
  // at the end.
  ImportEnd end{state, ImportEndPayload{request_id, req.workspaceId, 0, total}, std::nullopt};

  auto target = guarded_step([&] {
    return resolve_import_target(state.profile_db_path, req.workspaceId, req.folderId, req.rootId, state.relocate_gate);
  });
  if (!target) return error_reply(res, target.error());
  std::error_code ec;
  // symlink_status does not follow links, so a link at this path counts as existing even if its
  // target is gone, and no directory is created in its place.
  if (!fs::exists(fs::symlink_status(target->folder, ec))) {
    fs::create_directories(target->folder, ec);
    if (ec) return text_reply(res, 500, "Failed to create target directory: " + ec.message());
  }
  files::pause_watcher(target->root_path);
  end.paused_root = target->root_path;

  // At most four downloads of this import at once, within the server's
  // bound over every import; results in the order they finish.
  struct Done {
    ImportImageResult result;
    std::optional<metadata::ExtractedMetadata> metadata;
  };
  std::vector<Done> done;
  std::mutex done_mu;
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (;;) {
      // Each worker draws the next index from the shared counter, so no image is fetched twice and
      // a slow download holds up only its own worker. With ten images and four workers, indexes 0
      // to 9 are worked on, and the draws of 10 to 13 end the four threads.
      const std::size_t i = next.fetch_add(1);
      if (i >= req.images.size()) return;
      const ImportImageItem& image = req.images[i];
      Done d;
      d.result.url = image.url;
      // An exception that leaves a thread function ends the whole process, so it is turned into an
      // error result for this one image. The download slot is scoped to this block and is given
      // back before the result is stored.
      try {
        // At most the setting's number of downloads over every import at once.
        const auto slot = state.downloads.take();
        auto got = download_image(image.url, image.refererUrl, target->folder);
        if (got) {
          d.result.status = "success";
          d.result.filename = got->filename;
          d.metadata = std::move(got->metadata);
        } else {
          d.result.status = "error";
          d.result.error = got.error();
        }
      } catch (const std::exception& e) {
        d.result.status = "error";
        d.result.error = std::string("download failed: ") + e.what();
      }
      std::lock_guard lock(done_mu);
      done.push_back(std::move(d));
    }
  };
  {
    std::vector<std::thread> workers;
    const std::size_t n = std::min<std::size_t>(MAX_PARALLEL_DOWNLOADS, req.images.size());
    for (std::size_t i = 0; i < n; ++i) workers.emplace_back(worker);
    // After the joins no worker is left, so the loop below can read done without taking done_mu.
    // An empty image list gives n = 0: no thread starts, and the reply carries an empty result
    // list.
    for (auto& w : workers) w.join();
  }

  ImportResponse reply;
  std::vector<ImportQueueItem> items;
  std::vector<std::string> paths;
  // Taken once, so all items of one import carry the same time stamp.
  const std::string created_at = queue_timestamp_now();
  for (auto& d : done) {
    if (d.result.status == "success") {
      ++reply.importedCount;
      const ImportImageItem* match = nullptr;
      for (const auto& image : req.images)
        if (image.url == d.result.url) {
          match = &image;
          break;
        }
      ImportQueueItem item;
      item.id = new_uuid_v4();
      item.workspaceId = req.workspaceId;
      item.filePath = (target->folder / *d.result.filename).string();
      item.filename = *d.result.filename;
      item.folderPath = target->folder_path;
      item.parentId = target->parent_id;
      item.rootId = target->root_id;
      if (match) {
        item.sourceName = match->sourceName;
        item.sourceUrl = match->sourceUrl;
        item.contentTags = match->contentTags.value_or(std::vector<std::string>{});
      }
      item.createdAt = created_at;
      item.extractedMetadata = std::move(d.metadata);
      paths.push_back(item.filePath);
      items.push_back(std::move(item));
    }
    reply.results.push_back(std::move(d.result));
  }
  std::uint32_t queued = 0;
  std::string queue_fault;
  if (!items.empty()) {
    // Done while the watcher is still paused, since the pause ends only when the ImportEnd object
    // is destroyed. The saved files are thus on the ignore list before the watcher looks at the
    // folder again.
    files::add_import_ignore_paths(paths);
    // Taken only now, after the downloads, because folder creation, tag creation and queue
    // clearing wait on the same lock and would otherwise stand still for as long as the slowest
    // image takes.
    std::lock_guard lock(state.write_lock);
    auto written = append_to_import_queue_or_start_anew(state.app_data_dir, std::move(items));
    if (written) queued = static_cast<std::uint32_t>(written->written);
    else log::error(INTAKE_ROUTES_TARGET, "[IMPORT] Failed to write import queue: {}", written.error());
    // A damaged or unwritable queue is the sender's business too: the
    // images are on disk, and the answer says where they stand.
    if (!written)
      queue_fault = "The import queue " + (state.app_data_dir / IMPORT_QUEUE_FILE).string() +
                    " could not be updated, so the saved images were not queued: " + written.error();
    else if (!written->set_aside.empty())
      queue_fault = "The import queue " + (state.app_data_dir / IMPORT_QUEUE_FILE).string() + " was damaged (" +
                    written->damaged + "); it was set aside as " + written->set_aside.string() +
                    " and a new queue holds the images of this import";
  }
  // Files saved but not queued are not reported as queued.
  end.payload.queuedCount = queued;
  // Counts failed downloads, not queue trouble. With five images of which three were saved and a
  // queue that cannot be written, the event carries queuedCount 0 and failedCount 2, and the
  // request is answered with 500.
  end.payload.failedCount = total - reply.importedCount;
  if (!queue_fault.empty()) return text_reply(res, 500, queue_fault);
  json_body_reply(res, 200, to_json(reply));
}

// A known path with a method it does not take.
void method_not_allowed(const httplib::Request&, httplib::Response& res) { text_reply(res, 405, "Method Not Allowed"); }

}  // namespace

// thread_ is the last member declared, so the mutex, the condition variable, the deque and the
// flags are already constructed when run starts using them. Keep it last.
DelayedRelease::DelayedRelease(std::chrono::milliseconds delay, std::function<void(const std::string&)> release)
    : delay_(delay), release_(std::move(release)), thread_([this] { run(); }) {}

// The flag is set under the mutex so that run cannot miss it between testing its condition and
// going to sleep. A release that is already running is finished before join returns.
DelayedRelease::~DelayedRelease() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void DelayedRelease::schedule(std::string path) {
  {
    std::lock_guard lock(mu_);
    // One delay for all: the queue stays in the order the paths fall due.
    waiting_.emplace_back(std::chrono::steady_clock::now() + delay_, std::move(path));
  }
  cv_.notify_all();
}

void DelayedRelease::wait_idle() {
  std::unique_lock lock(mu_);
  // Needs busy_ as well as the empty queue, because run takes a path off the queue before
  // releasing it. It also returns when the object is being stopped, even if paths are still
  // waiting.
  cv_.wait(lock, [&] { return stopping_ || (waiting_.empty() && !busy_); });
}

void DelayedRelease::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    const auto due = waiting_.front().first;
    // Sleeps until the front path is due and wakes early only to stop. A path scheduled meanwhile
    // cannot be due sooner: with a delay of 5 s, paths handed in at 0 s and 1 s are released at 5
    // s and 6 s.
    if (cv_.wait_until(lock, due, [&] { return stopping_; })) return;
    if (std::chrono::steady_clock::now() < due) continue;
    std::string path = std::move(waiting_.front().second);
    waiting_.pop_front();
    busy_ = true;
    // The release runs without the mutex, so schedule does not block behind it and the callback
    // may itself call schedule. busy_ is set before the unlock, so wait_idle does not take the
    // empty queue for finished work.
    lock.unlock();
    try {
      release_(path);
    } catch (...) {
      log::warn(INTAKE_ROUTES_TARGET, "[SERVER] Failed to release {}", path);
    }
    lock.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

DelayedRelease& folder_unignore() {
  // Never destroyed: a folder made just before exit keeps its key, as it would anyway.
  static auto* d = new DelayedRelease(std::chrono::seconds(5), [](const std::string& p) { files::remove_ignore_path(p); });
  return *d;
}

// Splits the clock into whole seconds and nanoseconds, then cuts the nine padded digits by whole
// groups of three. A fraction of 250,000,000 ns gives ".250", 12,345,000 ns gives ".012345", 1,500
// ns keeps all nine digits as ".000001500", and zero gives no fraction at all.
std::string queue_timestamp_now() {
  const auto now = std::chrono::system_clock::now();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ns / 1'000'000'000);
  const long frac = static_cast<long>(ns % 1'000'000'000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = base;
  if (frac != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09ld", frac);
    std::string f = digits;
    if (frac % 1'000'000 == 0) f.resize(3);
    else if (frac % 1'000 == 0) f.resize(6);
    out += "." + f;
  }
  return out + "+00:00";
}

void build_router(platform::GuardedServer& svr, std::shared_ptr<ServerState> state) {
  using Req = httplib::Request;
  using Res = httplib::Response;
  using Reader = httplib::ContentReader;
  ServerState* s = state.get();
  // This handler captures the shared pointer itself, while the routes below capture only the raw
  // pointer s. Its copy is what keeps the state alive for them as long as the server holds its
  // handlers.
  svr.set_pre_routing_handler([state](const Req& req, Res& res) { return guard(*state, req, res); });
  svr.set_exception_handler([](const Req& req, Res& res, std::exception_ptr ep) {
    std::string what = "unknown failure";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    log::error(INTAKE_ROUTES_TARGET, "[PANIC] [SERVER] {} {}: {}", req.method, req.path, what);
    text_reply(res, 500, "task failed: " + what);
  });

  svr.Get("/api/status", [](const Req&, Res& res) { get_status(res); });
  svr.Get("/api/workspaces", [s](const Req&, Res& res) { list_workspaces(*s, res); });
  svr.Get(R"(/api/workspaces/([^/]+)/folders)", [s](const Req& req, Res& res) { list_folders(*s, req.matches[1], res); });
  // Taking a ContentReader makes httplib hand over the body unread, so the handler can enforce its
  // own size limit. The other routes with a JSON body are registered the same way.
  svr.Post(R"(/api/workspaces/([^/]+)/folders)", [s](const Req& req, Res& res, const Reader& reader) {
    auto body = take_body(reader, res);
    if (!body) return;
    auto parsed = parse_body<CreateFolderRequest>(*body, read_create_folder_request, res);
    if (parsed) create_folder(*s, req.matches[1], *parsed, res);
  });
  svr.Get(R"(/api/workspaces/([^/]+)/tags)", [s](const Req& req, Res& res) { list_tags(*s, req.matches[1], res); });
  svr.Post("/api/import", [s](const Req&, Res& res, const Reader& reader) {
    auto body = take_body(reader, res);
    if (!body) return;
    auto parsed = parse_body<ImportRequest>(*body, read_import_request, res);
    if (parsed) import_images(*s, *parsed, res);
  });
  svr.Post("/api/tags", [s](const Req&, Res& res, const Reader& reader) {
    auto body = take_body(reader, res);
    if (!body) return;
    auto parsed = parse_body<CreateTagRequest>(*body, read_create_tag_request, res);
    if (parsed) create_tag(*s, *parsed, res);
  });
  svr.Get("/api/pending-imports", [s](const Req& req, Res& res) { list_pending_imports(*s, req, res); });
  svr.Delete("/api/pending-imports", [s](const Req&, Res& res, const Reader& reader) {
    auto body = take_body(reader, res);
    if (!body) return;
    auto parsed = parse_body<ClearImportsRequest>(*body, read_clear_imports_request, res);
    if (parsed) clear_pending_imports(*s, *parsed, res);
  });

  // The other methods of the known paths.
  for (const char* path : {"/api/status", "/api/workspaces", R"(/api/workspaces/([^/]+)/tags)"}) {
    svr.Post(path, method_not_allowed);
    svr.Put(path, method_not_allowed);
    svr.Patch(path, method_not_allowed);
    svr.Delete(path, method_not_allowed);
  }
  for (const char* path : {"/api/import", "/api/tags"}) {
    svr.Get(path, method_not_allowed);
    svr.Put(path, method_not_allowed);
    svr.Patch(path, method_not_allowed);
    svr.Delete(path, method_not_allowed);
  }
  svr.Put(R"(/api/workspaces/([^/]+)/folders)", method_not_allowed);
  svr.Patch(R"(/api/workspaces/([^/]+)/folders)", method_not_allowed);
  svr.Delete(R"(/api/workspaces/([^/]+)/folders)", method_not_allowed);
  svr.Post("/api/pending-imports", method_not_allowed);
  svr.Put("/api/pending-imports", method_not_allowed);
  svr.Patch("/api/pending-imports", method_not_allowed);
}

}  // namespace lumora::local_server
