/*
 * Parses shortcut texts, grabs their keys through the host and remembers which window holds which
 * combination. Texts are compared by Accelerator::canonical, so different spellings of the same
 * keys meet in one entry of held_. An entry stands for one grab: register_shortcuts adds it after
 * the grab succeeded, and the release paths drop both. A press runs the pressed_ callback, which
 * global_shortcuts sets up to emit the event for the registering window. No lock is taken, so
 * calls must stay on the main thread.
 */
#include "platform/global_shortcuts.hpp"

#include <cctype>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/json_write.hpp"
#include "base/log.hpp"
#include "platform/app.hpp"
#include "platform/desktop_facilities.hpp"

namespace lumora::platform {

namespace {

constexpr const char* kShortcutLog = "lumora_lib::global_shortcut";

std::string accel_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Named keys: the interface's spellings and the X keysym each stands for.
struct NamedKey {
  std::string_view name;
  std::string_view keysym;
};
// Searched with lowercased tokens, so the names must be lowercase. Names may share a keysym: "esc"
// and "escape" both give "Escape" and thus the same canonical text.
constexpr NamedKey NAMED_KEYS[] = {
    {"printscreen", "Print"}, {"printscrn", "Print"}, {"print", "Print"}, {"space", "space"},
    {"tab", "Tab"}, {"enter", "Return"}, {"return", "Return"}, {"escape", "Escape"},
    {"esc", "Escape"}, {"backspace", "BackSpace"}, {"delete", "Delete"}, {"del", "Delete"},
    {"insert", "Insert"}, {"home", "Home"}, {"end", "End"}, {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"}, {"up", "Up"}, {"down", "Down"}, {"left", "Left"},
    {"right", "Right"}, {"arrowup", "Up"}, {"arrowdown", "Down"}, {"arrowleft", "Left"},
    {"arrowright", "Right"}, {"plus", "plus"}, {"minus", "minus"}, {"=", "equal"},
    {"equal", "equal"}, {"-", "minus"}, {",", "comma"}, {"comma", "comma"},
    {".", "period"}, {"period", "period"}, {"/", "slash"}, {"slash", "slash"},
    {";", "semicolon"}, {"semicolon", "semicolon"}, {"'", "apostrophe"}, {"quote", "apostrophe"},
    {"[", "bracketleft"}, {"bracketleft", "bracketleft"}, {"]", "bracketright"}, {"bracketright", "bracketright"},
    {"\\", "backslash"}, {"backslash", "backslash"}, {"`", "grave"}, {"backquote", "grave"},
};

// Answers nullopt when the token is no known key. Page codes are cut down first, so "KeyS" becomes
// "s" and then passes as a single letter.
std::optional<std::string> keysym_of(std::string_view token) {
  std::string t = accel_lower(token);
  // The page's key codes: "KeyS", "Digit4".
  if (t.size() == 4 && t.rfind("key", 0) == 0 && std::isalpha(static_cast<unsigned char>(t[3]))) t = t.substr(3);
  if (t.size() == 6 && t.rfind("digit", 0) == 0 && std::isdigit(static_cast<unsigned char>(t[5]))) t = t.substr(5);
  if (t.size() == 1 && std::isalnum(static_cast<unsigned char>(t[0]))) return t;
  // "f12" gives n = 12 and "F12"; "f05" gives "F5", since the number is written afresh. "f0" and
  // "f25" are out of range.
  if (t.size() >= 2 && t.size() <= 3 && t[0] == 'f' && std::isdigit(static_cast<unsigned char>(t[1]))) {
    int n = 0;
    for (std::size_t i = 1; i < t.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
      n = n * 10 + (t[i] - '0');
    }
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    return std::nullopt;
  }
  for (const auto& k : NAMED_KEYS)
    if (k.name == t) return std::string(k.keysym);
  return std::nullopt;
}

std::string accel_trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string Accelerator::canonical() const {
  std::string out;
  if (control) out += "Control+";
  if (alt) out += "Alt+";
  if (shift) out += "Shift+";
  if (super) out += "Super+";
  // In a parsed accelerator a one-character key is a letter or digit, as keysym_of spells
  // punctuation out ("comma"). Only this text raises it; gtk() keeps the lowercase keysym.
  if (key.size() == 1) return out + static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
  return out + key;
}

std::string Accelerator::gtk() const {
  std::string out;
  if (control) out += "<Control>";
  if (alt) out += "<Alt>";
  if (shift) out += "<Shift>";
  if (super) out += "<Super>";
  return out + key;
}

Result<Accelerator> parse_accelerator(std::string_view text) {
  const std::string quoted = "invalid shortcut \"" + std::string(text) + "\": ";
  if (accel_trim(text).empty()) return err(quoted + "it is empty");
  // "Ctrl++" is Control with the plus key: a "+" right after a "+" (or at
  // the end) is the key itself.
  std::vector<std::string> parts;
  // In "Ctrl++" the first "+" ends "Ctrl"; the second finds cur empty, is kept in it, and is
  // pushed after the loop as the key. "Ctrl+" leaves cur empty, so no key is found and the last
  // check fails.
  std::string cur;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+' && !accel_trim(cur).empty()) {
      parts.push_back(accel_trim(cur));
      cur.clear();
    } else {
      cur.push_back(text[i]);
    }
  }
  if (!accel_trim(cur).empty()) parts.push_back(accel_trim(cur));
  if (parts.empty()) return err(quoted + "it names no key");
  Accelerator a;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string p = accel_lower(parts[i]);
    // Only the last part may be a key, so "A+Ctrl" fails on "A". A modifier may stand last here:
    // "Ctrl+Shift" passes the loop and fails on the empty key after it.
    const bool last = i + 1 == parts.size();
    if (p == "commandorcontrol" || p == "cmdorctrl" || p == "commandorctrl" || p == "cmdorcontrol" ||
        p == "control" || p == "ctrl") {
      a.control = true;
    } else if (p == "alt" || p == "option") {
      a.alt = true;
    } else if (p == "shift") {
      a.shift = true;
    } else if (p == "super" || p == "meta" || p == "command" || p == "cmd") {
      a.super = true;
    } else if (!last) {
      return err(quoted + "\"" + parts[i] + "\" is not a modifier");
    } else {
      auto k = keysym_of(p == "+" ? "plus" : p);
      if (!k) return err(quoted + "\"" + parts[i] + "\" is not a key");
      a.key = *k;
    }
  }
  if (a.key.empty()) return err(quoted + "it names no key");
  return a;
}

GlobalShortcuts::GlobalShortcuts(KeyGrabs* grabs,
                                 std::function<void(const std::string&, const std::string&)> pressed)
    : grabs_(grabs), pressed_(std::move(pressed)) {}

Status GlobalShortcuts::register_shortcuts(const std::string& label, const std::vector<std::string>& shortcuts) {
  // All texts are parsed before the first grab, so an invalid one needs no roll-back and is
  // reported as such even when grabs_ is null.
  std::vector<Accelerator> keys;
  for (const auto& s : shortcuts) {
    auto k = parse_accelerator(s);
    if (!k) return err(k.error());
    keys.push_back(std::move(*k));
  }
  if (!grabs_) return err(std::string(SHORTCUTS_UNAVAILABLE_TEXT));
  std::vector<std::string> added;
  // Undoes the entries of this call only. The key to release is read from held_, so the erase
  // comes second.
  auto roll_back = [&] {
    for (const auto& c : added) {
      grabs_->release(held_.at(c).key);
      held_.erase(c);
    }
  };
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string c = keys[i].canonical();
    // This also catches the same keys twice in one call: "Ctrl+S" and "Control+KeyS" both give
    // "Control+S", so the second finds the first, whose grab is then rolled back.
    if (held_.count(c)) {
      roll_back();
      return err("\"" + shortcuts[i] + "\" is already registered");
    }
    const std::string text = shortcuts[i];
    // The grab keeps `this`, so the object must stay at its address while grabs can fire. The
    // press reports the text as the window wrote it, not the canonical one.
    auto grabbed = grabs_->grab(keys[i], [this, label, text] {
      if (pressed_) pressed_(label, text);
    });
    if (!grabbed) {
      roll_back();
      log::warn(kShortcutLog, "[GlobalShortcut] {} could not be grabbed: {}", c, grabbed.error());
      return err("\"" + shortcuts[i] + "\" is already registered by another program");
    }
    held_.emplace(c, Held{label, text, keys[i]});
    added.push_back(c);
  }
  for (const auto& c : added) log::info(kShortcutLog, "[GlobalShortcut] registered {} for {}", c, label);
  return {};
}

Status GlobalShortcuts::unregister(const std::vector<std::string>& shortcuts) {
  // Parsing comes first here too: one invalid text releases nothing.
  std::vector<std::string> found;
  for (const auto& s : shortcuts) {
    auto k = parse_accelerator(s);
    if (!k) return err(k.error());
    found.push_back(k->canonical());
  }
  for (const auto& c : found) {
    auto it = held_.find(c);
    if (it == held_.end()) continue;  // releasing what is not held is no failure
    if (grabs_) grabs_->release(it->second.key);
    held_.erase(it);
  }
  return {};
}

void GlobalShortcuts::unregister_all() {
  if (grabs_)
    for (auto& [c, h] : held_) grabs_->release(h.key);
  held_.clear();
}

void GlobalShortcuts::release_window(const std::string& label) {
  for (auto it = held_.begin(); it != held_.end();) {
    if (it->second.label != label) {
      ++it;
      continue;
    }
    if (grabs_) grabs_->release(it->second.key);
    // Logged before the erase, which makes `it` invalid.
    log::info(kShortcutLog, "[GlobalShortcut] released {} of {}, which closed", it->first, label);
    it = held_.erase(it);
  }
}

Result<bool> GlobalShortcuts::is_registered(const std::string& shortcut) const {
  auto k = parse_accelerator(shortcut);
  if (!k) return err(k.error());
  // An unreadable text is an error, not false. False says only that no window here holds the keys;
  // another program still may.
  return held_.count(k->canonical()) > 0;
}

GlobalShortcuts& global_shortcuts(App& app) {
  if (auto* s = app.states().get<GlobalShortcuts>()) return *s;
  // The callback outlives this call, so it holds a pointer to the App, which must live as long as
  // presses can arrive.
  App* a = &app;
  app.states().manage(std::make_shared<GlobalShortcuts>(
      host_key_grabs(app.host()), [a](const std::string& label, const std::string& shortcut) {
        nlohmann::ordered_json j;
        j["shortcut"] = shortcut;
        j["state"] = "Pressed";
        a->events().emit(std::string(GLOBAL_SHORTCUT_EVENT), json_write::dump(j), label);
      }));
  return *app.states().get<GlobalShortcuts>();
}

void release_window_shortcuts(App& app, const std::string& label) {
  if (auto* s = app.states().get<GlobalShortcuts>()) s->release_window(label);
}

}  // namespace lumora::platform
