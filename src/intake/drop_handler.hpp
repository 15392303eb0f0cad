// The drop target of a window: while a drag from another program hovers it
// tells the interface ("drag-hover"); on the drop it hands over the files
// ("drop-files", granted real paths) or one web address ("drop-url").
//
// Log target: lumora_lib::drop_handler.
#pragma once
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drop_target.hpp"

namespace lumora::platform {
class App;
}

namespace lumora::intake {

class WindowDropHandler final : public platform::DropSink {
 public:
  // label: nothing for the main window (events to every window), else the
  // window's own label (events to it only, carrying `window`).
  WindowDropHandler(platform::App& app, std::optional<std::string> label);

  bool enter(const std::vector<std::string>& types) override;
  void leave() override;
  void drop(const std::map<std::string, std::string>& data) override;

  bool accepting() const { return accepting_.load(); }

 private:
  void emit(const std::string& event, const std::string& payload_json);
  std::string with_window(std::string json_object_body) const;

  platform::App& app_;
  std::optional<std::string> label_;
  std::atomic<bool> accepting_{false};
};

// Whether a drag offering these types is one the window takes.
bool drag_is_importable(const std::vector<std::string>& types);

// What a drop of these bytes gives, without the events: paths (before the
// grant) or one address; both empty when nothing is usable.
struct DropContent {
  std::vector<std::string> paths;
  std::optional<std::string> url;
  bool url_from_html = false;
};
DropContent parse_drop_data(const std::map<std::string, std::string>& data);

// Installs a handler on the window. Logs and does nothing where the host has
// no drop targets (no display) or the window is unknown.
void install_drop_target(platform::App& app, std::string_view window_label, std::optional<std::string> label);

}  // namespace lumora::intake
