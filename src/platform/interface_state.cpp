/*
 * Keeps a map of keys to texts in memory and mirrors it to one JSON file. load fills the map
 * before the writer thread starts; set_items changes it and marks it dirty; the writer, or a
 * direct flush, serializes it and replaces the file. mu_ guards the map and its flags, while
 * write_mu_ admits one file write at a time and is taken first. The same serializer feeds the
 * start script, which adds escapes for use inside a page.
 */
#include "platform/interface_state.hpp"

#include <nlohmann/json.hpp>

#include "base/file_read.hpp"
#include "base/json_write.hpp"
#include "base/log.hpp"
#include "base/time.hpp"

namespace lumora::platform {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view STATE_TARGET = "lumora_lib::interface_state";
constexpr std::size_t MAX_KEY_BYTES = 256;

// Appends `text` as a JSON string, the same bytes json_write::dump writes.
// ASCII texts (the stores' records are JSON of ASCII, near a megabyte after
// "Expand all") are escaped here in runs; a text with other characters goes
// through the library, which also mends bytes that are not UTF-8.
void append_state_string(std::string& out, const std::string& text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) {
      // One byte outside ASCII sends the whole text through the library, not just that part.
      out += json_write::dump(json(text));
      return;
    }
  json_write::append_quoted(text, out);
}

// The object of key -> text in key order, written without building a JSON
// tree first (the file's write of 20,000 keys spent most of its time there).
std::string serialize(const std::map<std::string, std::string>& items) {
  std::size_t size = 2;
  // Six covers four quotes, a colon and a comma: for {"a":"b"} this gives 2 + 1 + 1 + 6 = 10, and
  // 9 are used. Escapes can need more; the string then simply grows.
  for (const auto& [k, v] : items) size += k.size() + v.size() + 6;
  std::string out;
  out.reserve(size);
  out += '{';
  bool first = true;
  for (const auto& [k, v] : items) {
    if (!first) out += ',';
    first = false;
    append_state_string(out, k);
    out += ':';
    append_state_string(out, v);
  }
  out += '}';
  return out;
}

// "2026-12-17T19-22-33-123Z": a time stamp that is a plain file name.
std::string file_time() {
  std::string t = time::now_iso();
  for (char& c : t)
    if (c == ':' || c == '.') c = '-';
  return t;
}

}  // namespace

bool is_interface_state_key(std::string_view key) {
  if (key.size() > MAX_KEY_BYTES) return false;
  if (!key.starts_with("lumora-") && !key.starts_with("canvas:")) return false;
  // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
  // unsigned, they fail the second.
  for (char c : key)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

InterfaceState::InterfaceState(fs::path file, Options options) : file_(std::move(file)), options_(std::move(options)) {
  // Loading comes first, so the writer never sees a half-filled map.
  load();
  writer_ = std::thread([this] { writer_loop(); });
}

InterfaceState::~InterfaceState() {
  {
    std::lock_guard l(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  writer_.join();
  // The writer leaves without writing when it is told to stop, so a change still waiting for its
  // interval is written here, after the join.
  flush();
}

void InterfaceState::load() {
  std::error_code ec;
  // Does not follow a link, so a dangling one counts as present and goes on to the read. A missing
  // file is the normal first start and is not logged.
  if (!fs::exists(fs::symlink_status(file_, ec))) return;
  auto move_aside = [this](std::string_view why) {
    const fs::path aside = file_.parent_path() / (file_.stem().string() + "-damaged-" + file_time() + ".json");
    std::error_code rename_ec;
    fs::rename(file_, aside, rename_ec);
    if (rename_ec)
      log::warn(STATE_TARGET, "[STATE] {} is damaged ({}) and could not be moved aside: {}; starting from defaults",
                file_.string(), why, rename_ec.message());
    else
      log::warn(STATE_TARGET, "[STATE] {} is damaged ({}); moved to {}; starting from defaults", file_.string(), why,
                aside.string());
  };
  auto bytes = read_regular_file(file_, ReadOptions{.cap = MAX_STATE_FILE_BYTES});
  if (!bytes) {
    if (bytes.error() == file_too_large_error()) return move_aside("larger than 16 MiB");
    log::warn(STATE_TARGET, "[STATE] {} cannot be read: {}; starting from defaults", file_.string(), bytes.error().message());
    return;
  }
  // An empty file means an empty state, not damage.
  if (bytes->empty()) return;
  json parsed = json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return move_aside("not a JSON object");
  std::map<std::string, std::string> items;
  std::size_t total = 0, dropped = 0;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) {
    // A single bad value rejects the whole file. The entries gathered so far sit in a local map,
    // so items_ stays empty.
    if (!it.value().is_string()) return move_aside("the value of \"" + it.key() + "\" is not text");
    if (!is_interface_state_key(it.key())) {
      // Dropping does not mark the state dirty; such keys leave the file with the next write,
      // which holds only items_.
      ++dropped;
      continue;
    }
    total += it.key().size() + it.value().get_ref<const std::string&>().size();
    items.emplace(it.key(), it.value().get<std::string>());
  }
  if (dropped > 0) log::warn(STATE_TARGET, "[STATE] {}: {} keys outside the interface's set were dropped", file_.string(), dropped);
  std::lock_guard l(mu_);
  items_ = std::move(items);
  bytes_ = total;
}

std::map<std::string, std::string> InterfaceState::snapshot() const {
  std::lock_guard l(mu_);
  return items_;
}

Status InterfaceState::set_items(const json& items) {
  if (!items.is_object()) return err("`items` must be an object of key to text or null");
  std::lock_guard l(mu_);
  // The first loop only checks and computes the new size, and the second changes the map, both
  // under one lock, so a refusal leaves everything as it was. Changing "lumora-a" from "xy" to
  // "hello" takes off 8 + 2 and adds 8 + 5, so a total of 10 becomes 13.
  std::size_t total = bytes_;
  for (auto it = items.begin(); it != items.end(); ++it) {
    const std::string& key = it.key();
    if (!is_interface_state_key(key)) return err("\"" + key.substr(0, 64) + "\" is not a key of the interface's state");
    if (!it.value().is_string() && !it.value().is_null())
      return err("the value of \"" + key + "\" must be text or null");
    if (auto old = items_.find(key); old != items_.end()) total -= key.size() + old->second.size();
    if (it.value().is_string()) total += key.size() + it.value().get_ref<const std::string&>().size();
  }
  if (total > MAX_STATE_FILE_BYTES) return err("the interface's state would exceed 16 MiB");
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (it.value().is_null()) items_.erase(it.key());
    else items_[it.key()] = it.value().get<std::string>();
  }
  bytes_ = total;
  dirty_ = true;
  wake_.notify_all();
  return {};
}

void InterfaceState::flush() {
  // Held from taking the text to the end of the write, so an older text cannot replace a newer
  // one. mu_ is released during the file work, so readers and set_items do not wait for the disk.
  std::lock_guard w(write_mu_);
  std::string text;
  {
    std::lock_guard l(mu_);
    if (!dirty_) return;
    // Cleared together with taking the text: a change made during the write sets it again and gets
    // a write of its own.
    dirty_ = false;
    text = serialize(items_);
  }
  auto written = write_file_atomically(file_, text, options_.before_rename);
  std::lock_guard l(mu_);
  last_write_ = std::chrono::steady_clock::now();
  // Failed attempts count as well, and they also start a new interval.
  ++writes_;
  if (!written) {
    // Once per failing stretch; the next change tries again.
    if (!write_failed_)
      log::warn(STATE_TARGET, "[STATE] {} could not be written: {}; the interface's state is kept in memory", file_.string(),
                written.error());
    write_failed_ = true;
  } else if (write_failed_) {
    log::info(STATE_TARGET, "[STATE] {} written again", file_.string());
    write_failed_ = false;
  }
}

void InterfaceState::writer_loop() {
  std::unique_lock l(mu_);
  for (;;) {
    wake_.wait(l, [this] { return dirty_ || stopping_; });
    if (stopping_) return;
    // last_write_ starts at the clock's epoch, so the first change is usually written without
    // delay.
    const auto due = last_write_ + options_.min_interval;
    // Only stopping ends this wait early; further changes just join the coming write. With 500 ms,
    // a write at 0 and changes at 100 and 300 give one write at about 500.
    if (wake_.wait_until(l, due, [this] { return stopping_; })) return;
    // flush locks mu_ itself, so keeping it here would deadlock.
    l.unlock();
    flush();
    l.lock();
  }
}

std::uint64_t InterfaceState::writes() const {
  std::lock_guard l(mu_);
  return writes_;
}

std::string start_state_script(const std::map<std::string, std::string>& items) {
  const std::string text = serialize(items);
  std::string out = "window.__lumoraStartState = ";
  out.reserve(out.size() + text.size() + 16);
  std::size_t run = 0;
  // 0xE2 is the first byte of U+2028 and U+2029 (E2 80 A8 and E2 80 A9) but also of others, such
  // as the euro sign (E2 82 AC), which fail the test below and stay in the current run.
  for (std::size_t i = text.find_first_of("<\xE2"); i != std::string::npos; i = text.find_first_of("<\xE2", i + 1)) {
    if (text[i] == '<') {
      out.append(text, run, i - run);
      // In JSON a "<" can stand only inside a string, so the escape leaves the value unchanged.
      out += "\\u003c";
      run = i + 1;
    } else if (i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out.append(text, run, i - run);
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      run = i + 3;
      i += 2;
    }
  }
  out.append(text, run, std::string::npos);
  out += ";\n";
  return out;
}

}  // namespace lumora::platform
