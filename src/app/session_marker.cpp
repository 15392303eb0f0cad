/*
 * Tells whether the last session ended cleanly by means of a small text file holding a pid and a
 * time. A start first calls check_previous_session, which reads and parses the old marker and
 * looks for its process, then write_session_marker, which replaces the file; the other order would
 * make it find its own marker. The file is the only state between the calls. Whatever cannot be
 * read or parsed counts as no previous session.
 */
#include "app/session_marker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/process_info.hpp"
#include "base/time.hpp"

namespace lumora::app {
namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// One or more ASCII digits, optionally after a single '+'; nothing else.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const T digit = static_cast<T>(c - '0');
    // Tested before the multiplication, so the next line cannot overflow. For 32 bits the maximum
    // is 4294967295: at value 429496729 a digit 5 gives the bound 429496729 and passes, while a 6
    // gives 429496728 and is refused.
    if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
    value = static_cast<T>(value * 10 + digit);
  }
  return value;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut short by the end of the text is refused before its missing bytes are read.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    // The bytes C0 80 decode to 0, which is below the 0x80 a two-byte form must reach, so they are
    // refused.
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max()
                                                                      : a * b;
}

}  // namespace

Status write_session_marker(const std::filesystem::path& dir, std::uint32_t pid) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return err("create app_data_dir: " + ec.message());

  const auto path = dir / SESSION_MARKER_FILE;
  const std::string text = std::to_string(pid) + "|" + std::to_string(time::now_ms());
  // Written beside and renamed over, so the marker is always whole or absent.
  auto tmp = path;
  tmp += ".tmp-" + std::to_string(::getpid());
  // Takes the error as a number because the unlink may overwrite errno before the message is
  // built.
  auto fail = [&](int error) {
    ::unlink(tmp.c_str());
    return err("write " + path.string() + ": " + std::strerror(error));
  };

  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno);
  std::size_t done = 0;
  // A write may take only part of the text, so the loop goes on from what is done; an interrupted
  // call is simply repeated.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return fail(error);
    }
    done += static_cast<std::size_t>(n);
  }
  // A power cut is exactly the unclean end the marker must survive.
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(error);
  }
  if (::close(fd) != 0) return fail(errno);
  // Reached only when write, fsync and close have all succeeded, so a failure before this leaves
  // an earlier marker untouched.
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  return {};
}

std::optional<std::pair<std::uint32_t, std::uint64_t>> parse_session_marker(const std::string& text) {
  std::string_view s = text;
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  // Splits at the first bar. "12|34" gives 12 and 34; "12|" fails on the empty part and "1|2|3" on
  // the second bar.
  const std::size_t bar = s.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  const auto pid = parse_unsigned<std::uint32_t>(s.substr(0, bar));
  const auto ms = parse_unsigned<std::uint64_t>(s.substr(bar + 1));
  if (!pid || !ms) return std::nullopt;
  return std::pair{*pid, *ms};
}

std::optional<PreviousSessionInfo> check_previous_session(const std::filesystem::path& dir,
                                                          const std::string& proc_root) {
  const auto path = dir / SESSION_MARKER_FILE;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  if (!valid_utf8(text)) return std::nullopt;
  const auto marker = parse_session_marker(text);
  if (!marker) return std::nullopt;
  const auto [pid, recorded_ms] = *marker;

  const std::uint64_t detected = time::now_ms();
  // A live process that started no later than a second after the marker was
  // written is its writer, still running. A later start means the pid was reused.
  if (const auto start = platform::process_start_unix_seconds(pid, proc_root)) {
    // With a marker written at 1700000000500 the limit is 1700000001500: a start in second
    // 1700000001 is the writer, one in 1700000002 a reused pid. Saturation keeps a huge recorded
    // time from wrapping to a small limit.
    if (saturating_mul(*start, 1000) <= saturating_add(recorded_ms, 1000)) return std::nullopt;
  }
  return PreviousSessionInfo{pid, recorded_ms, detected};
}

void remove_session_marker(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove(dir / SESSION_MARKER_FILE, ec);
}

}  // namespace lumora::app
