/*
 * Turns the raw data of a drag into events for the interface. A drag goes through enter and then
 * leave or drop; accepting_ is the one piece of changing state, set by enter and cleared by the
 * other two, and a drop that finds it false only ends the hover. parse_drop_data settles on one
 * result in a fixed order: local files, then an image address in HTML, then a link. Files are
 * granted before their event goes out, and the events pass through emit, which adds the window
 * label. install_drop_target makes the handler and gives it to the host.
 */
#include "intake/drop_handler.hpp"

#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/json_write.hpp"
#include "base/log.hpp"
#include "intake/drop_shared.hpp"
#include "platform/app.hpp"
#include "platform/desktop_facilities.hpp"

namespace lumora::intake {

namespace {

constexpr const char* kDropHandlerLog = "lumora_lib::drop_handler";

bool offers(const std::vector<std::string>& types, std::string_view type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// Points into the map, so the payload is not copied; the pointer holds only while the map is
// unchanged. Null means the type is absent, which differs from a type present with empty data.
const std::string* find_data(const std::map<std::string, std::string>& data, std::string_view type) {
  auto it = data.find(std::string(type));
  return it == data.end() ? nullptr : &it->second;
}

// A URI list's first entry: its first line that is neither empty nor a comment.
std::string first_uri(std::string_view list) {
  while (!list.empty()) {
    // Without a further newline, end is npos, substr takes the whole rest, and the loop stops
    // after testing it, so a last line needs no line break. "#x\r\nfile:/b" gives "file:/b".
    const auto end = list.find('\n');
    std::string_view line = list.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() != '#') return std::string(line);
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return {};
}

// The link text: the URL types first (a web link dragged from a Linux program
// often comes as a URI list alone), then plain text.
std::optional<std::string> link_text(const std::map<std::string, std::string>& data) {
  using namespace platform;
  // A type whose bytes hold no http or https address falls through to the next, so a URI list that
  // starts with a file: entry does not hide a link in the plain text.
  if (const auto* b = find_data(data, DRAG_MOZ_URL))
    if (auto l = http_link(decode_link_bytes(*b, looks_like_utf16(*b), true))) return l;
  if (const auto* b = find_data(data, DRAG_NETSCAPE_URL))
    if (auto l = http_link(decode_link_bytes(*b, false, true))) return l;
  if (const auto* b = find_data(data, DRAG_URI_LIST))
    if (auto l = http_link(first_uri(decode_link_bytes(*b, false, false)))) return l;
  for (std::string_view t : {DRAG_TEXT_UTF8, DRAG_UTF8_STRING, DRAG_TEXT})
    if (const auto* b = find_data(data, t))
      if (auto l = http_link(decode_link_bytes(*b, false, false))) return l;
  return std::nullopt;
}

}  // namespace

bool drag_is_importable(const std::vector<std::string>& types) {
  using namespace platform;
  for (std::string_view t : {DRAG_URI_LIST, DRAG_HTML, DRAG_MOZ_URL, DRAG_NETSCAPE_URL, DRAG_TEXT, DRAG_TEXT_UTF8,
                             DRAG_UTF8_STRING})
    if (offers(types, t)) return true;
  return false;
}

DropContent parse_drop_data(const std::map<std::string, std::string>& data) {
  using namespace platform;
  DropContent out;
  // A list without a usable path does not end the search: a web link also arrives in this type,
  // and link_text reads it again below.
  if (const auto* b = find_data(data, DRAG_URI_LIST)) {
    auto list = parse_uri_list(*b);
    for (const auto& w : list.warnings) log::warn(kDropHandlerLog, "[DropHandler] {}", w);
    if (!list.paths.empty()) {
      out.paths = std::move(list.paths);
      return out;
    }
  }
  if (const auto* b = find_data(data, DRAG_HTML)) {
    // Browsers send the fragment as UTF-16 at times.
    const std::string html = looks_like_utf16(*b) ? decode_link_bytes(*b, true, false) : *b;
    if (auto u = find_html_image_url(html)) {
      out.url = std::move(u);
      out.url_from_html = true;
      return out;
    }
  }
  // The test runs on the one address link_text settled on; when that is a page of the program
  // itself, url stays empty and the result counts as nothing usable.
  if (auto l = link_text(data); l && l->find("asset.localhost") == std::string::npos) out.url = std::move(l);
  return out;
}

WindowDropHandler::WindowDropHandler(platform::App& app, std::optional<std::string> label)
    : app_(app), label_(std::move(label)) {}

// The body must be the text of a JSON object, as it is parsed and gets a key added. ordered_json
// keeps the key order, so "window" comes last.
std::string WindowDropHandler::with_window(std::string body) const {
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(body);
  if (label_) j["window"] = *label_;
  return json_write::dump(j);
}

void WindowDropHandler::emit(const std::string& event, const std::string& payload_json) {
  app_.events().emit(event, with_window(payload_json), label_ ? *label_ : std::string{});
}

// Stores the answer on refusal too, so a flag left from an earlier drag cannot let this one
// through.
bool WindowDropHandler::enter(const std::vector<std::string>& types) {
  const bool ok = drag_is_importable(types);
  accepting_.store(ok);
  if (ok) emit("drag-hover", R"({"active":true})");
  return ok;
}

void WindowDropHandler::leave() {
  // exchange reads and clears in one step, so the hover is ended once even if leave is called
  // again, and not at all for a refused drag.
  if (accepting_.exchange(false)) emit("drag-hover", R"({"active":false})");
}

void WindowDropHandler::drop(const std::map<std::string, std::string>& data) {
  // Sent before the check and the parsing, so the highlight goes away whatever the drop turns out
  // to hold.
  emit("drag-hover", R"({"active":false})");
  if (!accepting_.exchange(false)) return;
  DropContent content = parse_drop_data(data);
  if (!content.paths.empty()) {
    const std::size_t offered = content.paths.size();
    // Granting comes before the event, so the interface can read the paths as soon as it hears of
    // them. The event carries the resolved names, not the dropped ones.
    auto granted = grant_dropped_paths(app_, content.paths);
    log::info(kDropHandlerLog, "[DropHandler] File drop: {} paths", granted.size());
    if (granted.size() < offered)
      log::warn(kDropHandlerLog, "[DropHandler] {} of {} dropped paths passed over", offered - granted.size(), offered);
    nlohmann::ordered_json j;
    j["paths"] = granted;
    emit("drop-files", json_write::dump(j));
    return;
  }
  if (content.url) {
    if (content.url_from_html) log::info(kDropHandlerLog, "[DropHandler] HTML img src drop: {}", *content.url);
    else log::info(kDropHandlerLog, "[DropHandler] URL drop: {}", *content.url);
    nlohmann::ordered_json j;
    j["url"] = *content.url;
    emit("drop-url", json_write::dump(j));
    return;
  }
  log::info(kDropHandlerLog, "[DropHandler] Drop with no recognizable data");
  // An empty list still tells the interface that an accepted drop has ended with nothing to
  // import.
  emit("drop-files", R"({"paths":[]})");
}

void install_drop_target(platform::App& app, std::string_view window_label, std::optional<std::string> label) {
  platform::DropTargets* targets = platform::host_drop_targets(app.host());
  if (!targets) {
    log::warn(kDropHandlerLog, "[DropHandler] No drop targets on this host — cannot install");
    return;
  }
  // The handler keeps a reference to app, so app must outlive it. The label is copied in, which
  // leaves the local one usable for the log line below.
  auto installed = targets->install(window_label, std::make_shared<WindowDropHandler>(app, label));
  if (!installed) {
    log::warn(kDropHandlerLog, "[DropHandler] Cannot install on {}: {}", window_label, installed.error());
    return;
  }
  log::info(kDropHandlerLog, "[DropHandler] Installed on {} (label={})", window_label, label ? *label : "None");
}

}  // namespace lumora::intake
