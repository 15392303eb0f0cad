/*
 * Builds, reads, writes and removes the desktop entry that starts the program at sign-in. Writing
 * turns an argument list into an Exec value in two layers, quoting first and string escaping
 * second, and puts the mark on the last line. Enabling and disabling both read that mark back
 * through is_ours before they touch an existing file. The file itself is the only state, so each
 * call looks at the disk afresh.
 */
#include "platform/autostart.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/file_write.hpp"
#include "base/utf8.hpp"

namespace lumora::platform {

namespace fs = std::filesystem;

// An empty or relative value is passed over like an unset one: XDG_CONFIG_HOME=conf falls through
// to HOME.
Result<fs::path> autostart_folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return fs::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return fs::path(home) / ".config" / "autostart";
  return err("no configuration folder for the autostart entry: neither XDG_CONFIG_HOME nor HOME is set");
}

namespace {

// Characters that make an Exec argument need quotes.
constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";

// A string value: backslash and the control characters the format names.
std::string escape_string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

Status check_argument(std::string_view arg) {
  if (!is_valid_utf8(arg)) return err("the autostart command holds text that is not UTF-8");
  // Tab, newline and carriage return pass because escape_string_value can write them. The loop
  // needs unsigned char: as negative values, the bytes of non-ASCII letters would fall below 0x20
  // and be refused.
  for (unsigned char c : arg)
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f)
      return err("the autostart command holds a control character a desktop entry cannot carry");
  return {};
}

// The [Desktop Entry] group's keys as written (later lines win).
std::vector<std::pair<std::string, std::string>> entry_keys(const fs::path& file) {
  // Values stay as written, with escapes not undone, and repeated keys are all kept in file order.
  // A file that cannot be opened gives an empty list.
  std::vector<std::pair<std::string, std::string>> keys;
  std::ifstream in(file);
  bool in_group = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    // Only the first "=" splits, so "Exec=app --a=b" gives the key "Exec" and the value "app
    // --a=b".
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto trim = [](std::string s) {
      const auto a = s.find_first_not_of(" \t");
      const auto b = s.find_last_not_of(" \t");
      return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    keys.emplace_back(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
  }
  return keys;
}

std::string key_value(const std::vector<std::pair<std::string, std::string>>& keys, std::string_view key) {
  // A missing key and an empty value both give an empty string.
  std::string value;
  for (const auto& [k, v] : keys)
    if (k == key) value = v;
  return value;
}

// An entry lumora wrote: a plain file (never a link) with the mark.
bool is_ours(const fs::path& entry) {
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto eq = AUTOSTART_MARK.find('=');
  const std::string key(AUTOSTART_MARK.substr(0, eq));
  // No other key is compared, so an entry the user has edited still counts as lumora's while the
  // mark stands.
  return key_value(entry_keys(entry), key) == AUTOSTART_MARK.substr(eq + 1);
}

bool present(const fs::path& entry) {
  // lstat also finds a dangling link, which a check that follows links would report as absent.
  struct stat st {};
  return ::lstat(entry.c_str(), &st) == 0;
}

}  // namespace

Result<std::string> desktop_exec_value(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return err("the autostart command names no program");
  std::string line;
  for (const auto& arg : argv) {
    if (auto ok = check_argument(arg); !ok) return err(ok.error());
    std::string quoted;
    // An empty argument needs the quotes as well, or it would vanish from the line.
    const bool needs_quotes = arg.empty() || arg.find_first_of(RESERVED) != std::string::npos;
    // The argument a$b becomes "a\$b" here and "a\\$b" after the string escaping at the end;
    // swapping the two layers would give a different text.
    for (char c : arg) {
      if (c == '%') {
        quoted += "%%";
        continue;
      }
      // Inside double quotes these four take a backslash.
      if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
      quoted += c;
    }
    if (needs_quotes) quoted = "\"" + quoted + "\"";
    if (!line.empty()) line += ' ';
    line += quoted;
  }
  return escape_string_value(line);
}

Result<std::string> autostart_entry_text(std::string_view name, const std::vector<std::string>& argv) {
  if (argv.empty() || !fs::path(argv[0]).is_absolute()) return err("the autostart command must start with an absolute program path");
  auto exec = desktop_exec_value(argv);
  if (!exec) return err(exec.error());
  if (!is_valid_utf8(name)) return err("the application name is not UTF-8");
  std::ostringstream out;
  // Escaping keeps a newline in the name from starting a key line of its own.
  out << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Version=1.0\n"
      << "Name=" << escape_string_value(name) << "\n"
      << "Comment=" << escape_string_value("Start " + std::string(name) + " when you sign in") << "\n"
      << "Exec=" << *exec << "\n"
      << "Terminal=false\n"
      << "X-GNOME-Autostart-enabled=true\n"
      << AUTOSTART_MARK << "\n";
  return out.str();
}

bool autostart_entry_enabled(const fs::path& entry) {
  std::error_code ec;
  // Follows links and does not ask for the mark, so an entry written by someone else can count as
  // enabled too.
  if (!fs::is_regular_file(entry, ec)) return false;
  const auto keys = entry_keys(entry);
  if (key_value(keys, "Hidden") == "true") return false;
  if (key_value(keys, "X-GNOME-Autostart-enabled") == "false") return false;
  return true;
}

Status enable_autostart_entry(const fs::path& entry, std::string_view name, const std::vector<std::string>& argv) {
  if (present(entry) && !is_ours(entry))
    return err("an autostart entry that lumora did not write is in the way: " + entry.string());
  // Built before the folder is created, so a refused command leaves the disk as it was.
  auto text = autostart_entry_text(name, argv);
  if (!text) return err(text.error());
  std::error_code ec;
  fs::create_directories(entry.parent_path(), ec);
  if (ec) return err("cannot create " + entry.parent_path().string() + ": " + ec.message());
  if (auto written = write_file_atomically(entry, *text); !written)
    return err("cannot write " + entry.string() + ": " + written.error());
  return {};
}

Status disable_autostart_entry(const fs::path& entry) {
  // Tested apart from is_ours, which is false for an absent entry as well as for a foreign one.
  if (!present(entry)) return {};
  if (!is_ours(entry)) return err("the autostart entry " + entry.string() + " was not written by lumora; it is left as it is");
  std::error_code ec;
  fs::remove(entry, ec);
  if (ec) return err("cannot remove " + entry.string() + ": " + ec.message());
  return {};
}

Result<fs::path> running_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return err("cannot tell where this program is: " + ec.message());
  // A program replaced while it runs reads "<path> (deleted)"; the new file is the one to start.
  constexpr std::string_view DELETED = " (deleted)";
  std::string text = exe.string();
  // "/opt/lumora (deleted)" has 21 characters; without the last 10 it is "/opt/lumora", taken only
  // if something exists there now.
  if (text.size() > DELETED.size() && text.compare(text.size() - DELETED.size(), DELETED.size(), DELETED) == 0) {
    fs::path replaced = text.substr(0, text.size() - DELETED.size());
    if (fs::exists(replaced, ec)) exe = replaced;
  }
  return exe;
}

}  // namespace lumora::platform
