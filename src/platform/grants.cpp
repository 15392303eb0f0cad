/*
 * Answers which window may call which operation, and which window a token belongs to. ROWS gives
 * each operation to one or both window patterns; resolve turns that into a sorted list, which
 * is_granted searches before it matches the label against the patterns found. An operation without
 * a row is refused for every window. WindowTokens holds the only changing state, behind its mutex:
 * issue ties a new token to a label, and label_of leads from the token back to the label.
 */
#include "platform/grants.hpp"

#include <algorithm>
#include <array>

#include "platform/transport.hpp"

namespace lumora::platform {

namespace {

constexpr std::array<Capability, 2> CAPABILITIES{{{"default", MAIN_WINDOW_PATTERN}, {"viewer", VIEWER_WINDOW_PATTERN}}};

enum Who { BOTH, MAIN_ONLY, VIEWER_ONLY };

struct Row {
  std::string_view operation;
  Who who;
};

// Resizing, moving and retitling through the window plug-in are granted to
// no window: size and position come from window creation.
constexpr Row ROWS[] = {
    {"app/info", BOTH},
    {"autostart/is_enabled", MAIN_ONLY},
    {"autostart/enable", MAIN_ONLY},
    {"autostart/disable", MAIN_ONLY},
    {"dialog/answer", BOTH},
    {"dialog/list", BOTH},
    {"dialog/message", BOTH},
    {"feedback/send", MAIN_ONLY},
    {"dialog/open", BOTH},
    {"dialog/save", BOTH},
    {"event/emit", BOTH},
    {"event/emit_to", BOTH},
    {"event/listen", BOTH},
    {"event/unlisten", BOTH},
    {"fs/copy_file", BOTH},
    {"fs/exists", BOTH},
    {"fs/mkdir", BOTH},
    {"fs/read_file", BOTH},
    {"fs/read_text_file", BOTH},
    {"fs/read_dir", BOTH},
    {"fs/remove", BOTH},
    {"fs/rename", BOTH},
    {"fs/rename_many", BOTH},
    {"fs/stat", BOTH},
    {"fs/write_file", BOTH},
    {"fs/write_file_abort", BOTH},
    {"fs/write_file_begin", BOTH},
    {"fs/write_file_commit", BOTH},
    {"fs/write_file_piece", BOTH},
    {"fs/write_text_file", BOTH},
    {"global_shortcut/is_registered", BOTH},
    {"global_shortcut/register", BOTH},
    {"global_shortcut/unregister", VIEWER_ONLY},
    {"global_shortcut/unregister_all", MAIN_ONLY},
    {"intake/clear_pending_imports", MAIN_ONLY},
    {"intake/pending_imports", MAIN_ONLY},
    {"log/write", BOTH},
    {"opener/open_path", BOTH},
    {"opener/open_url", BOTH},
    {"opener/reveal_item_in_dir", BOTH},
    {"os/info", BOTH},
    {"path/known_folders", BOTH},
    {"process/restart", MAIN_ONLY},
    {"state/set_items", BOTH},
    {"updater/check", MAIN_ONLY},
    {"updater/download", MAIN_ONLY},
    {"updater/install", MAIN_ONLY},
    {"updater/download_and_install", MAIN_ONLY},
    {"webview/create", MAIN_ONLY},
    {"webview/list", BOTH},
    {"window/create", MAIN_ONLY},
    {"window/list", BOTH},
    {"window/state", BOTH},
    {"window/cursor_position", BOTH},
    {"window/inner_position", BOTH},
    {"window/close", BOTH},
    {"window/destroy", BOTH},
    {"window/hide", BOTH},
    {"window/show", BOTH},
    {"window/minimize", BOTH},
    {"window/unminimize", BOTH},
    {"window/set_focus", BOTH},
    {"window/set_always_on_top", BOTH},
    {"window/start_dragging", BOTH},
    {"window/set_zoom", BOTH},
    {"window/maximize", MAIN_ONLY},
    {"window/unmaximize", MAIN_ONLY},
    {"window/toggle_maximize", MAIN_ONLY},
};

std::vector<Grant> resolve() {
  std::vector<Grant> out;
  for (const Row& r : ROWS) {
    Grant g{r.operation, {}};
    if (r.who != VIEWER_ONLY) g.windows.push_back(MAIN_WINDOW_PATTERN);
    if (r.who != MAIN_ONLY) g.windows.push_back(VIEWER_WINDOW_PATTERN);
    out.push_back(std::move(g));
  }
  // The binary search in is_granted needs this order, which ROWS does not keep ("feedback/send"
  // stands among the dialog rows). Rows of the same operation are not merged, so an operation must
  // have a single row.
  std::sort(out.begin(), out.end(), [](const Grant& a, const Grant& b) { return a.operation < b.operation; });
  return out;
}

}  // namespace

std::span<const Capability> capabilities() { return CAPABILITIES; }

const std::vector<Grant>& resolved_grants() {
  // Built on the first call and not changed afterwards, so threads may read it without a lock.
  static const std::vector<Grant> grants = resolve();
  return grants;
}

// Accepts 1 to 64 ASCII letters, digits, "-" and "_". As "*" is not among them, a valid label
// cannot hold the wildcard of label_matches.
bool is_valid_window_label(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with backtracking to the last "*".
  std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      // Lets the last "*" take one more character and resumes behind it. With "a*c" and "abcc",
      // once "*" has taken "b" the first "c" matches but the label goes on, so "*" takes "bc" and
      // the final "c" completes the match.
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The label is used up here, and trailing stars may match nothing: "a*" accepts "a", while "ab"
  // leaves its "b" over and fails.
  return p == pattern.size();
}

bool is_granted(std::string_view operation, std::string_view label) {
  const auto& grants = resolved_grants();
  auto it = std::lower_bound(grants.begin(), grants.end(), operation,
                             [](const Grant& g, std::string_view op) { return g.operation < op; });
  // lower_bound gives the first entry not below the operation, which may be a different one or the
  // end.
  if (it == grants.end() || it->operation != operation) return false;
  return std::any_of(it->windows.begin(), it->windows.end(),
                     [&](std::string_view pattern) { return label_matches(pattern, label); });
}

std::string WindowTokens::issue(std::string_view label) {
  std::string token = make_token();
  std::lock_guard lock(mu_);
  // Dropping the label's earlier token under the same lock keeps one token per label; label_of no
  // longer knows the old one.
  std::erase_if(tokens_, [&](const auto& entry) { return entry.second == label; });
  tokens_.emplace_back(token, std::string(label));
  return token;
}

std::optional<std::string> WindowTokens::label_of(std::string_view token) const {
  std::lock_guard lock(mu_);
  std::optional<std::string> found;
  // Every entry is compared in constant time, so timing tells nothing.
  for (const auto& [t, label] : tokens_)
    if (token_matches(token, t)) found = label;
  // Empty when no token matched.
  return found;
}

// The result holds only characters that is_valid_window_label accepts. "viewer-" takes 7 of its
// 64, so ids of up to 57 characters fit. "a/é" gives "viewer-a__": "é" is two bytes in UTF-8, and
// only the first adds a "_".
std::string viewer_label(std::string_view entity_id) {
  std::string out = "viewer-";
  for (char c : entity_id) {
    // One "_" per character: UTF-8 continuation bytes add nothing.
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    out.push_back(keep ? c : '_');
  }
  return out;
}

}  // namespace lumora::platform
