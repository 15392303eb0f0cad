// The plug-in operations the interface calls besides commands: file system,
// dialogs, opener, path, process, window and application facts, the
// interface's kept state (interface_state.hpp). Each is a
// route of the loopback origin, POST /plugin/<plug-in>/<operation> with a
// JSON object, checked against the calling window's grants (grants.hpp) and,
// for paths, against the file scope (file_scope.hpp).
//
// The calling window is the one its window token names (grants.hpp); a call
// whose token is unknown, missing or for another label than the one it
// claims is refused with 403. Without a display (a browser tab, one page)
// the session token's page is `main` and no window token is needed.
//
// A file too large for one request is written in pieces: fs/write_file_begin
// {path} (the checks of fs/write_file) answers an id; fs/write_file_piece
// {id, offset, data} adds base64 bytes where the file ends so far;
// fs/write_file_commit {id} renames the whole over the path (checked again);
// fs/write_file_abort {id} drops it. Until the commit the path is untouched
// (pieced_writes.hpp).
//
// Answers: 200 with JSON (raw bytes for fs/read_file); 403 with a JSON text
// when the window or the path or URL is not allowed; 404 for an unknown
// operation; 413 for a state/set_items body over 8 MiB; 422 with a JSON text
// when the operation failed.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/chooser.hpp"
#include "platform/dialogs.hpp"
#include "platform/file_scope.hpp"
#include "platform/grants.hpp"
#include "platform/opener.hpp"
#include "platform/pieced_writes.hpp"
#include "platform/transport.hpp"

namespace lumora::platform {

// What a window's page receives when the window is asked to close.
inline constexpr std::string_view CLOSE_REQUESTED_EVENT = "close-requested";
inline constexpr std::string_view WINDOW_DESTROYED_EVENT = "window-destroyed";

// The plug-ins' managed state, registered at setup.
struct PluginServices {
  static constexpr const char* state_name = "PluginServices";
  App* app = nullptr;
  std::shared_ptr<FileScope> scope;
  Dialogs* dialogs = nullptr;  // nullptr: no native dialogs; open and save go to the page's chooser
  // The page's chooser requests while it is open (see chooser.hpp).
  std::shared_ptr<ChooserTickets> chooser = std::make_shared<ChooserTickets>();
  // Files being written in pieces; those still open when the run ends are removed.
  std::shared_ptr<PiecedWrites> writes = std::make_shared<PiecedWrites>();
  std::unique_ptr<Dialogs> owned_dialogs;
  std::unique_ptr<Launcher> launcher;
  // Folders whose files opener/open_path may open (data and log folders).
  std::function<std::vector<std::filesystem::path>()> openable_data_folders;
  // Starts the program's orderly exit (process/restart).
  std::function<void()> quit;
  // Arranges for the program to start again once it has exited; tests
  // replace it.
  std::function<void()> arm_restart;
};

struct PluginCall {
  std::string operation;     // "fs/exists"
  std::string window_label;  // the label the caller claims (X-Lumora-Window)
  std::string body;          // JSON object text
  std::string origin;        // of the loopback server, for new windows
  std::string token;
  std::string window_token;  // X-Lumora-Window-Token
};

// JSON answers of the loopback server. The HTTP library brotli-compresses a
// bare "application/json" for every client that accepts it, at its highest
// quality: over loopback that costs far more than the bytes it saves
// (about 150 µs for a 4-byte answer, far more for a large one).
inline constexpr const char* JSON_CONTENT_TYPE = "application/json; charset=utf-8";

inline constexpr const char* WINDOW_TOKEN_HEADER = "X-Lumora-Window-Token";
// The query parameter that hands a window its token.
inline constexpr const char* WINDOW_TOKEN_PARAM = "windowToken";

RawResponse handle_plugin_call(PluginServices& services, const PluginCall& call);

// The label of the window that made a request, as its window token proves
// it; an error text when the token is missing, unknown or another window's.
// Without windows (a browser tab holds the session token) the page is "main".
Result<std::string> verified_window_label(App& app, std::string_view claimed_label, std::string_view window_token);

// The window tokens of this run (created on first use).
WindowTokens& window_tokens(App& app);

// The address of a page of this origin for a window the host opens: `page`
// ("/", "/?kind=image") with the window's label (unless the page names it)
// and a newly issued token for it.
std::string window_page_url(App& app, const std::string& origin, const std::string& label, std::string page);

// Sets a window's page zoom in its web view; the desktop host installs it.
// Without one, window/set_zoom answers false and the page scales itself.
using WebviewZoom = std::function<Status(const std::string& label, double factor)>;
void set_webview_zoom(WebviewZoom zoom);

// GET /original/<absolute path percent-encoded as one component>: the bytes
// of a workspace file or a granted file; 403 outside the scope.
RawResponse serve_original_file(const FileScope& scope, const std::string& path,
                                const std::string& if_none_match);

// Grants a path the user handed over outside a dialog (a drop, a paste):
// a folder with what is below it, else the file; read or copy only. False
// when the plug-ins are not set up or the path is unusable.
bool grant_user_path(App& app, const std::filesystem::path& path);

// The folders of path/known_folders, for this user.
struct KnownFolders {
  std::string app_data, app_log, home, temp;
  std::string desktop, picture, download, document;  // empty when unknown
};
KnownFolders known_folders(const App& app);

// The next start re-runs this executable with the same arguments, once the
// current run has ended in order.
void restart_after_exit();

}  // namespace lumora::platform
