// The command table and its typed binders.
//
// Each area registers its commands beside their handlers:
//
//   reg.add(Mode::Sync, "set_close_to_tray", set_close_to_tray,
//           inject<AppState>("state"), arg<bool>("enabled"));
//
// A binder reads one parameter (an interface argument, a managed state, the
// application handle or the calling window) in declared order; the first
// failure is answered and the handler does not run. Handlers return a value
// (written as JSON), nothing (null), or a Result whose error text is the
// failure answered.
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <fmt/format.h>

#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "platform/app.hpp"
#include "base/result.hpp"

namespace lumora::dispatch {

enum class Mode { Sync, Async };

// Names are 7 to 51 bytes; anything else is declined before any comparison.
inline constexpr std::size_t MIN_COMMAND_NAME = 7;
inline constexpr std::size_t MAX_COMMAND_NAME = 51;

// What the parameters of one request are read from.
struct Call {
  std::string_view command;
  const nlohmann::json* payload = nullptr;  // nullptr: the request carried raw bytes
  platform::App* app = nullptr;
  std::string_view window_label;
};

// One answer: a JSON text, as success or as the failure value.
struct Answer {
  bool ok = true;
  std::string body;
  static Answer success(std::string json) { return {true, std::move(json)}; }
  static Answer failure(std::string_view text) { return {false, json_write::dump(nlohmann::json(std::string(text)))}; }
};

// A result that is already JSON text (hot paths write it straight).
struct RawJson {
  std::string text;
};

// The calling window, for the handlers that take one.
struct WindowRef {
  platform::App* app;
  std::string label;
};

enum class ParamKind { Arg, OptionalArg, State, App, Window };

struct ParamInfo {
  ParamKind kind;
  std::string key;
  std::string state_type;  // for State
};

struct CommandEntry {
  std::string name;
  Mode mode;
  std::vector<ParamInfo> params;
  std::function<Answer(const Call&)> run;
};

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);
std::string bytes_payload_error(std::string_view key, std::string_view command);

namespace detail {
const nlohmann::json* find_member(const nlohmann::json* payload, std::string_view key);
}

template <class T>
struct ArgBinder {
  using value_type = T;
  std::string_view key;
  ParamInfo info() const { return {ParamKind::Arg, std::string(key), {}}; }
  Result<T> read(const Call& c) const {
    if (!c.payload)
      return err(bytes_payload_error(key, c.command));
    const nlohmann::json* v = detail::find_member(c.payload, key);
    if (!v) return err(invalid_args(key, c.command, fmt::format("command {} missing required key {}", c.command, key)));
    auto r = json_read::read<T>(*v);
    if (!r) return err(invalid_args(key, c.command, r.error()));
    return std::move(r).value();
  }
};

template <class T>
struct OptArgBinder {
  using value_type = std::optional<T>;
  std::string_view key;
  ParamInfo info() const { return {ParamKind::OptionalArg, std::string(key), {}}; }
  Result<std::optional<T>> read(const Call& c) const {
    if (!c.payload)
      return err(bytes_payload_error(key, c.command));
    const nlohmann::json* v = detail::find_member(c.payload, key);
    if (!v || v->is_null()) return std::optional<T>{};
    auto r = json_read::read<T>(*v);
    if (!r) return err(invalid_args(key, c.command, r.error()));
    return std::optional<T>(std::move(r).value());
  }
};

template <class S>
struct StateBinder {
  using value_type = S*;
  std::string_view key;
  ParamInfo info() const { return {ParamKind::State, std::string(key), S::state_name}; }
  Result<S*> read(const Call& c) const {
    S* s = c.app ? c.app->states().get<S>() : nullptr;
    if (!s)
      return err(fmt::format(
          "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", key,
          c.command));
    return s;
  }
};

struct AppBinder {
  using value_type = platform::App*;
  ParamInfo info() const { return {ParamKind::App, "app", {}}; }
  Result<platform::App*> read(const Call& c) const { return c.app; }
};

struct WindowBinder {
  using value_type = WindowRef;
  ParamInfo info() const { return {ParamKind::Window, "window", {}}; }
  Result<WindowRef> read(const Call& c) const { return WindowRef{c.app, std::string(c.window_label)}; }
};

template <class T>
ArgBinder<T> arg(std::string_view key) {
  return {key};
}
template <class T>
OptArgBinder<T> opt(std::string_view key) {
  return {key};
}
template <class S>
StateBinder<S> inject(std::string_view key) {
  return {key};
}
inline AppBinder app() { return {}; }
inline WindowBinder window() { return {}; }

// Handler values as the handler wants them: states and the app by reference.
template <class V>
decltype(auto) unwrap(V& v) {
  if constexpr (std::is_pointer_v<V>) return *v;
  else return std::move(v);
}

template <class R>
Answer to_answer(R&& r);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_result : std::false_type {};
template <class T, class E>
struct is_result<Result<T, E>> : std::true_type {};

template <class T>
Answer value_answer(T&& v) {
  using D = std::decay_t<T>;
  if constexpr (is_optional<D>::value) {
    if (!v) return Answer::success("null");
    return value_answer(std::move(*v));
  } else if constexpr (std::is_same_v<D, RawJson>) {
    return Answer::success(std::move(v.text));
  } else if constexpr (std::is_same_v<D, nlohmann::json> || std::is_same_v<D, nlohmann::ordered_json>) {
    return Answer::success(json_write::dump(v));
  } else {
    nlohmann::ordered_json j = std::forward<T>(v);
    return Answer::success(json_write::dump(j));
  }
}


template <class R>
Answer to_answer(R&& r) {
  using D = std::decay_t<R>;
  if constexpr (is_result<D>::value) {
    if (!r.ok()) return Answer::failure(r.error());
    if constexpr (std::is_same_v<D, Result<void, std::string>>) return Answer::success("null");
    else return value_answer(std::move(r).value());
  } else {
    return value_answer(std::forward<R>(r));
  }
}

// Reads binders in order; the first failure stops the reading.
template <std::size_t I, class Tuple, class Values>
std::optional<std::string> read_params(const Call& c, const Tuple& binders, Values& values) {
  if constexpr (I == std::tuple_size_v<Tuple>) {
    return std::nullopt;
  } else {
    auto r = std::get<I>(binders).read(c);
    if (!r) return std::move(r).error();
    std::get<I>(values).emplace(std::move(r).value());
    return read_params<I + 1>(c, binders, values);
  }
}

Answer panic_answer(std::string_view command, std::string_view what);

template <class F, class... B>
std::function<Answer(const Call&)> make_runner(F handler, B... binders) {
  return [handler = std::move(handler), binders = std::make_tuple(binders...)](const Call& c) -> Answer {
    try {
      std::tuple<std::optional<typename B::value_type>...> values;
      if (auto failure = read_params<0>(c, binders, values)) return Answer::failure(*failure);
      return std::apply(
          [&](auto&... v) -> Answer {
            using R = decltype(handler(unwrap(*v)...));
            if constexpr (std::is_void_v<R>) {
              handler(unwrap(*v)...);
              return Answer::success("null");
            } else {
              return to_answer(handler(unwrap(*v)...));
            }
          },
          values);
    } catch (const std::exception& e) {
      return panic_answer(c.command, e.what());
    } catch (...) {
      return panic_answer(c.command, "unknown failure");
    }
  };
}

class CommandRegistry {
 public:
  template <class F, class... B>
  void add(Mode mode, std::string_view name, F handler, B... binders) {
    auto e = std::make_unique<CommandEntry>();
    e->name = std::string(name);
    e->mode = mode;
    (e->params.push_back(binders.info()), ...);
    e->run = make_runner(std::move(handler), binders...);
    insert(std::move(e));
  }

  // Exact, byte-for-byte match; allocates nothing.
  const CommandEntry* find(std::string_view name) const noexcept;
  const std::vector<std::unique_ptr<CommandEntry>>& entries() const { return entries_; }

 private:
  void insert(std::unique_ptr<CommandEntry> e);
  std::vector<std::unique_ptr<CommandEntry>> entries_;
  std::unordered_map<std::string_view, const CommandEntry*> by_name_;
};

}  // namespace lumora::dispatch
