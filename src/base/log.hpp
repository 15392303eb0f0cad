// The logging facade: one line per record, to a console stream and the log file.
//
// Line form: "[2026-12-15][19:13:32][INFO][lumora_lib] message" (local time).
// The file is checked once, when it is opened: a file larger than the limit is
// moved aside under a dated name and a new one begun; rotated files are kept.
// Records below the minimum level are dropped before formatting.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/result.hpp"

namespace lumora::log {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

enum class Console { Stdout, Stderr, None };

struct Settings {
  Console console = Console::Stdout;
  std::filesystem::path dir;            // empty: no file
  std::string file_name = "lumora.log";
  Level max_level = Level::Info;
  std::uint64_t max_file_bytes = 5'000'000;
};

// Opens the log file (creating its folder) and applies the settings.
// Safe to call again; records before init go to standard error.
Status init(const Settings& settings);
void shutdown();

bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);
std::string_view level_name(Level level);  // "ERROR", "WARN", ...

// The line as written, without the trailing newline.
std::string format_line(Level level, std::string_view target, std::string_view message);

// Tests observe records through a sink; it sees every enabled record.
using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;
void set_test_sink(Sink sink);

// For crash handlers: like write, but gives up (false) rather than wait for a
// lock that the crashed code may hold.
bool try_write(Level level, std::string_view target, std::string_view message);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Error)) write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Warn)) write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Info)) write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Debug)) write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace lumora::log
