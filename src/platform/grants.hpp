// Which window may call which plug-in operation. Two capabilities exist:
// "default" for the window labelled `main` and "viewer" for the pop-outs
// (`viewer-*`). The table is fixed at build time; the plug-in routes consult
// it for every call, with the calling window's label.
//
// Operations are named "<plug-in>/<operation>" ("fs/read_text_file",
// "window/maximize"), the same names the routes use. The program's own
// commands are not in this table: every window may call all of them.
#pragma once
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora::platform {

inline constexpr std::string_view MAIN_WINDOW_PATTERN = "main";
inline constexpr std::string_view VIEWER_WINDOW_PATTERN = "viewer-*";

struct Capability {
  std::string_view identifier;  // "default", "viewer"
  std::string_view windows;     // label pattern
};

struct Grant {
  std::string_view operation;
  std::vector<std::string_view> windows;  // label patterns that may call it
};

// "default" and "viewer", in that order.
std::span<const Capability> capabilities();

// The resolved table: one entry per operation, with every pattern granted it.
const std::vector<Grant>& resolved_grants();

// A window label as the transport takes it: 1 to 64 of letters, digits,
// "_" and "-".
bool is_valid_window_label(std::string_view label);

// A label pattern: exact text, where "*" stands for any run of characters.
bool label_matches(std::string_view pattern, std::string_view label);

// True when the window `label` may call `operation`; false for an operation
// the table does not know.
bool is_granted(std::string_view operation, std::string_view label);

// Binds a window's label to the window itself. The host issues a random
// token for each window it opens and hands it to that window's page only
// (in the page's address); the page sends it with every plug-in call. A label
// the page merely claims proves nothing: any page can set a header.
class WindowTokens {
 public:
  // A new token for `label`; an earlier token of the same label stops
  // working (the window was closed and opened again).
  std::string issue(std::string_view label);
  // The label a token was issued for; nullopt for an unknown token.
  std::optional<std::string> label_of(std::string_view token) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> tokens_;  // token, label
};

// The label of the pop-out viewer of an entity: "viewer-" and the id with
// every character outside letters, digits, "_" and "-" replaced by "_".
std::string viewer_label(std::string_view entity_id);

}  // namespace lumora::platform
