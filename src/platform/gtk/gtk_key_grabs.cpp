// Global shortcuts as X key grabs, through keybinder (which also grabs each
// key with Caps Lock and Num Lock on, so the locks do not swallow a press).
#include <gdk/gdk.h>
#include <keybinder.h>

#include <map>
#include <memory>
#include <string>

#include "platform/global_shortcuts.hpp"
#include "platform/gtk/gtk_intake.hpp"

namespace lumora::platform::gtk {

namespace {

void on_key(const char*, void* data) {
  auto* pressed = static_cast<std::function<void()>*>(data);
  if (*pressed) (*pressed)();
}

class KeybinderGrabs final : public KeyGrabs {
 public:
  KeybinderGrabs() { keybinder_init(); }
  ~KeybinderGrabs() override {
    for (auto& [accel, pressed] : held_) keybinder_unbind(accel.c_str(), on_key);
  }

  Status grab(const Accelerator& key, std::function<void()> pressed) override {
    const std::string accel = key.gtk();
    if (held_.count(accel)) return err("the key is grabbed already");
    auto kept = std::make_unique<std::function<void()>>(std::move(pressed));
    // False when the X server refused the grab: another client holds it.
    if (!keybinder_bind(accel.c_str(), on_key, kept.get())) return err("the X server refused the grab of " + accel);
    held_.emplace(accel, std::move(kept));
    return {};
  }

  void release(const Accelerator& key) override {
    const std::string accel = key.gtk();
    auto it = held_.find(accel);
    if (it == held_.end()) return;
    keybinder_unbind(accel.c_str(), on_key);
    held_.erase(it);
  }

 private:
  std::map<std::string, std::unique_ptr<std::function<void()>>> held_;
};

}  // namespace

std::unique_ptr<KeyGrabs> make_key_grabs() {
  // Grabs need an X11 display: none under Wayland.
  if (!keybinder_supported()) return nullptr;
  return std::make_unique<KeybinderGrabs>();
}

}  // namespace lumora::platform::gtk
