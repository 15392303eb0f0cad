// Which window may call which plug-in operation. Two capabilities exist:
// "default" for the window labelled `main` and "viewer" for the pop-outs
// (`viewer-*`). The table is fixed at build time; the plug-in routes consult
// it for every call, with the calling window's label.
//
// Operations are named "<plug-in>/<operation>" ("fs/read_text_file",
// "window/maximize"), the same names the routes use. The program's own
// commands are not in this table: every window may call all of them.
#pragma once
#include <span>
#include <string>
#include <string_view>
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

// A label pattern: exact text, where "*" stands for any run of characters.
bool label_matches(std::string_view pattern, std::string_view label);

// True when the window `label` may call `operation`; false for an operation
// the table does not know.
bool is_granted(std::string_view operation, std::string_view label);

// The label of the pop-out viewer of an entity: "viewer-" and the id with
// every character outside letters, digits, "_" and "-" replaced by "_".
std::string viewer_label(std::string_view entity_id);

}  // namespace lumora::platform
