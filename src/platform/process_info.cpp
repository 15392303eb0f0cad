/*
 * Turns the kernel's proc text into numbers, and names the calling thread. The readers load a
 * whole file, pick out one field and parse it strictly, so a file that won't open, a missing field
 * or a malformed number gives nullopt rather than a partial result. Nothing is cached: every call
 * reads again. The memory and start-time readers take the proc root as a parameter, while the
 * resident size comes from the fixed /proc path.
 */
#include "platform/process_info.hpp"

#include <pthread.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>

namespace lumora::platform {
namespace {

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Accepts only a string that is digits throughout: "16384" parses, while "16384kB", "-1", an empty
// string and a value beyond 64 bits give nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// The value of a "Key: value ..." line whose first word after the key is a number.
std::optional<std::uint64_t> keyed_number(std::string_view text, std::string_view key) {
  // The first line that starts with the key decides, even if its number doesn't parse. For
  // "MemTotal:   16384 kB" the key and blanks are removed, the cut falls at the space after the
  // digits, and 16384 is returned.
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    line = trim(line);
    const std::size_t sp = line.find_first_of(" \t");
    return parse_u64(line.substr(0, sp));
  }
  return std::nullopt;
}

}  // namespace

std::optional<MemoryStatus> read_memory_status(const std::string& proc_root) {
  const auto text = read_text(proc_root + "/meminfo");
  if (!text) return std::nullopt;
  const auto total = keyed_number(*text, "MemTotal:");
  const auto available = keyed_number(*text, "MemAvailable:");
  if (!total || !available) return std::nullopt;
  // The file counts in units of 1024 bytes; larger values would wrap in the multiplication below.
  constexpr std::uint64_t max_kb = UINT64_MAX / 1024;
  if (*total > max_kb || *available > max_kb) return std::nullopt;
  return MemoryStatus{*total * 1024, *available * 1024};
}

std::optional<std::uint64_t> process_start_unix_seconds(std::uint32_t pid, const std::string& proc_root) {
  const auto stat = read_text(proc_root + "/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  // The command name (field 2) is in parentheses and may itself hold ')' and
  // spaces, so the fixed fields begin after the last ')'.
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // The first word after the parenthesis is field 3, hence the count from 3. A line that ends
  // before field 22 leaves ticks empty.
  std::istringstream fields(stat->substr(close + 1));
  std::string field;
  std::optional<std::uint64_t> ticks;
  for (int n = 3; n <= 22 && fields >> field; ++n)
    if (n == 22) ticks = parse_u64(field);
  if (!ticks) return std::nullopt;

  const auto system = read_text(proc_root + "/stat");
  if (!system) return std::nullopt;
  const auto boot = keyed_number(*system, "btime ");
  if (!boot) return std::nullopt;

  // The start time is in clock ticks since boot. With btime 1000, 250 ticks and 100 ticks per
  // second the result is 1002, as the division drops the fraction.
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (hz <= 0) return std::nullopt;
  return *boot + *ticks / static_cast<std::uint64_t>(hz);
}

std::uint32_t current_pid() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::uint64_t> current_rss_bytes() {
  const auto text = read_text("/proc/self/statm");
  if (!text) return std::nullopt;
  // The second word is the resident size in pages: 300 pages of 4096 bytes give 1228800.
  std::istringstream in(*text);
  std::string size, resident;
  if (!(in >> size >> resident)) return std::nullopt;
  const auto pages = parse_u64(resident);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (!pages || page <= 0) return std::nullopt;
  return *pages * static_cast<std::uint64_t>(page);
}

void set_current_thread_name(const std::string& name) {
  // The kernel keeps 15 bytes plus the terminator; a longer name is refused
  // outright, so cut it, backing off to the start of a UTF-8 sequence.
  std::string cut = name.substr(0, name.find('\0'));
  if (cut.size() > 15) {
    // cut[end] is the first byte dropped. After 14 ASCII letters, a two-byte character fills bytes
    // 14 and 15; byte 15 is a continuation byte, so the cut moves back to 14.
    std::size_t end = 15;
    while (end > 0 && (static_cast<unsigned char>(cut[end]) & 0xC0) == 0x80) --end;
    cut.resize(end);
  }
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace lumora::platform
