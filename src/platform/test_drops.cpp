/*
 * Plays drag and clipboard steps from a JSON request into the windows' own drop handlers. While
 * injection is enabled, a layer over the real drop targets remembers each window's sink as it is
 * installed. A request is checked on the calling thread, then its drag step is posted to the main
 * thread, and the caller waits for the result. Clipboard steps skip that hop and act directly.
 */
#include "platform/test_drops.hpp"

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_write.hpp"
#include "platform/clipboard.hpp"
#include "platform/host.hpp"
#include "platform/transport.hpp"

namespace lumora::platform {

namespace {

class InjectedDropTargets final : public DropTargets {
 public:
  // Not owned: `real` must outlive later installs.
  void set_real(DropTargets* real) {
    std::lock_guard lock(mu_);
    real_ = real;
  }

  Status install(std::string_view label, std::shared_ptr<DropSink> sink) override {
    DropTargets* real = nullptr;
    {
      std::lock_guard lock(mu_);
      // A new install replaces the window's sink and forgets any drag in progress. The real target
      // is called after the lock is released, so its code never runs under mu_.
      sinks_[std::string(label)] = Kept{sink, false, false};
      real = real_;
    }
    return real ? real->install(label, std::move(sink)) : Status{};
  }

  // Main thread. nullopt: no handler on that window; else whether the
  // handler took the drag.
  std::optional<bool> step(const std::string& label, const std::string& what,
                           const std::map<std::string, std::string>& data) {
    std::shared_ptr<DropSink> sink;
    // Copied under the lock, so the sink stays alive and is called unlocked even if an install
    // replaces it meanwhile.
    Kept was;
    {
      std::lock_guard lock(mu_);
      auto it = sinks_.find(label);
      if (it == sinks_.end()) return std::nullopt;
      was = it->second;
      sink = was.sink;
    }
    std::vector<std::string> types;
    for (const auto& [type, bytes] : data) types.push_back(type);
    bool accepted = was.accepted;
    // The toolkit asks once per drag, on its first motion.
    if (what == "enter" || (what == "drop" && !was.entered)) accepted = sink->enter(types);
    if (what == "leave") sink->leave();
    if (what == "drop") sink->drop(data);
    std::lock_guard lock(mu_);
    // Skipped if the sink was replaced during the calls, so the new one keeps its fresh flags.
    // After a leave or drop both flags are false, and a following lone drop asks enter again.
    if (auto it = sinks_.find(label); it != sinks_.end() && it->second.sink == sink) {
      it->second.entered = what == "enter";
      it->second.accepted = what == "enter" && accepted;
    }
    return what != "leave" && accepted;
  }

 private:
  struct Kept {
    std::shared_ptr<DropSink> sink;
    bool entered = false;
    bool accepted = false;
  };
  std::mutex mu_;
  DropTargets* real_ = nullptr;
  std::map<std::string, Kept> sinks_;
};

// One instance per process, shared by the installs and the injected steps.
InjectedDropTargets& injected_targets() {
  static InjectedDropTargets targets;
  return targets;
}

RawResponse drop_answer(int status, const nlohmann::json& value) {
  RawResponse r;
  r.status = status;
  r.content_type = "application/json; charset=utf-8";
  r.body = json_write::dump(value);
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

}  // namespace

// A variable that is set but empty counts as off.
bool test_drops_enabled() {
  const char* v = std::getenv(TEST_DROPS_ENV);
  return v && *v;
}

DropTargets* with_test_drops(DropTargets* real) {
  if (!test_drops_enabled()) return real;
  injected_targets().set_real(real);
  return &injected_targets();
}

RawResponse inject_test_drop(Host& host, Clipboard* clipboard, const std::string& body) {
  // Unparsable text yields a discarded value instead of an exception; it is not an object, so it
  // gets the same 400.
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object()) return drop_answer(400, "the drop must be a JSON object");
  const std::string what = j.value("step", "");
  if (what != "enter" && what != "leave" && what != "drop" && what != "clipboard")
    return drop_answer(400, "step must be enter, leave, drop or clipboard");
  std::map<std::string, std::string> data;
  if (auto d = j.find("data"); d != j.end()) {
    if (!d->is_object()) return drop_answer(400, "data must be an object of texts by type");
    for (const auto& [type, bytes] : d->items()) {
      if (!bytes.is_string()) return drop_answer(400, "data must be an object of texts by type");
      data.emplace(type, bytes.get<std::string>());
    }
  }
  if (what == "clipboard") {
    if (!clipboard) return drop_answer(404, "this run has no clipboard");
    std::vector<ClipboardOffer> offers;
    for (auto& [type, bytes] : data) offers.push_back({type, bytes});
    // No data means an empty clipboard, not an unchanged one.
    auto set = offers.empty() ? clipboard->clear() : clipboard->set(std::move(offers));
    if (!set) return drop_answer(422, set.error());
    return drop_answer(200, nullptr);
  }
  const std::string label = j.value("window", "main");
  // Shared with the posted task, which can still run after the 30-second wait has given up; it
  // captures copies for the same reason. Do not call this on the main thread: the wait would block
  // the very thread that has to run the step.
  auto promise = std::make_shared<std::promise<std::optional<bool>>>();
  auto done = promise->get_future();
  host.post([promise, label, what, data] { promise->set_value(injected_targets().step(label, what, data)); });
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    return drop_answer(503, "the main thread did not take the drop");
  auto accepted = done.get();
  if (!accepted) return drop_answer(404, "no drop target on the window " + label);
  if (what == "leave") return drop_answer(200, nullptr);
  return drop_answer(200, nlohmann::json{{"accepted", *accepted}});
}

}  // namespace lumora::platform
