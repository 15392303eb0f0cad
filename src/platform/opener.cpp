/*
 * Decides which URLs and paths may be opened and starts the desktop's own programs to open or
 * reveal them. The two check functions return the text or path to use, or an error; the launcher
 * applies no such checks, so callers run them first. Programs are started from an argument list,
 * without a shell, so special characters in a target are not interpreted by one.
 */
#include "platform/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <thread>

#include "base/log.hpp"
#include "base/path_safety.hpp"
#include "platform/file_scope.hpp"
#include "base/utf8.hpp"

// Handed to the children, which need the session's variables to find the display and the bus.
extern char** environ;

namespace lumora::platform {

namespace fs = std::filesystem;

namespace {

// Kinds a file manager or launcher would execute or install when opened.
constexpr std::array<std::string_view, 22> RUNNABLE_EXTENSIONS = {
    "desktop", "sh", "bash", "zsh", "csh", "fish", "py", "pl", "rb", "php", "js",
    "jar", "exe", "msi", "bat", "cmd", "appimage", "run", "bin", "deb", "rpm", "flatpakref"};

// Runs argv without a shell and reaps it in the background.
Status spawn(std::vector<std::string> argv) {
  std::vector<char*> args;
  // The pointers lead into argv's own strings, so argv must not change until the program has
  // started.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  // The error is the return value, not errno. Success means only that the program started; how it
  // ends is not reported.
  if (int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ); rc != 0)
    return err(argv[0] + ": " + std::strerror(rc));
  // Without a wait the ended child would stay as a zombie; the detached thread does it so that the
  // caller need not.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

// Encodes byte by byte: a space becomes %20 and "é" becomes %C3%A9. A comma becomes %2C, which
// matters because dbus-send splits its array argument at commas.
std::string file_uri(const fs::path& p) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : p.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
  }
  return out;
}

class SystemLauncher final : public Launcher {
 public:
  Status open(const std::string& target) override { return spawn({"xdg-open", target}); }
  Status reveal(const fs::path& item) override {
    // The freedesktop file-manager interface selects the item; without a
    // file manager on the bus, its folder opens instead.
    std::vector<std::string> argv = {"dbus-send", "--session", "--print-reply", "--reply-timeout=5000", "--dest=org.freedesktop.FileManager1",
                                     "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                                     "array:string:" + file_uri(item), "string:"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    // Unlike spawn, this waits for the program, since its exit code decides whether the folder is
    // opened instead. The call can therefore block for about the 5 seconds of the reply timeout.
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    }
    return spawn({"xdg-open", item.parent_path().string()});
  }
};

}  // namespace

std::unique_ptr<Launcher> make_system_launcher() { return std::make_unique<SystemLauncher>(); }

Result<std::string> check_openable_url(std::string_view url) {
  while (!url.empty() && (url.front() == ' ' || url.front() == '\t')) url.remove_prefix(1);
  while (!url.empty() && (url.back() == ' ' || url.back() == '\t')) url.remove_suffix(1);
  if (url.empty()) return err("the URL is empty");
  if (has_control_bytes(url)) return err("the URL contains control characters");
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return err("not allowed to open url: " + std::string(url));
  const std::string scheme = ascii_lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel")
    return err("not allowed to open url: " + std::string(url));
  // Web addresses need the slashes, so "http:a" is refused, while "mailto:a" needs none.
  if ((scheme == "http" || scheme == "https") && url.substr(colon).rfind("://", 0) != 0)
    return err("not allowed to open url: " + std::string(url));
  return std::string(url);
}

Result<fs::path> check_openable_path(std::string_view path, const std::vector<fs::path>& data_folders) {
  // From here on the path that real_path_of returned is tested and handed back, not the one asked
  // for.
  auto real = real_path_of(path, true);
  if (!real) return real;
  std::error_code ec;
  auto st = fs::status(*real, ec);
  if (ec || !fs::exists(st)) return err("the path does not exist: " + std::string(path));
  // Folders are accepted before the data folder test, so they may lie anywhere; the tests below
  // concern files.
  if (fs::is_directory(st)) return real;
  // Refuses pipes, sockets and devices.
  if (!fs::is_regular_file(st)) return err("not allowed to open path: " + std::string(path));
  using P = fs::perms;
  // One execute bit is enough to refuse: mode 0744 fails although only the owner may run the file.
  if ((st.permissions() & (P::owner_exec | P::group_exec | P::others_exec)) != P::none)
    return err("not allowed to open an executable file: " + std::string(path));
  std::string ext = ascii_lower(real->extension().string());
  // extension() keeps the dot, the list does not: "a.SH" gives ".sh", then "sh". Only the last
  // part counts, and a name without one passes this test.
  if (!ext.empty()) ext.erase(0, 1);
  if (std::find(RUNNABLE_EXTENSIONS.begin(), RUNNABLE_EXTENSIONS.end(), ext) != RUNNABLE_EXTENSIONS.end())
    return err("not allowed to open a program: " + std::string(path));
  for (const auto& folder : data_folders) {
    std::error_code e2;
    auto base = fs::canonical(folder, e2);
    // The folder is resolved too, so that a link in its path does not spoil the comparison. One
    // that cannot be resolved, for instance because it does not exist yet, is passed over.
    if (!e2 && is_strictly_inside(base, *real)) return real;
  }
  return err("not allowed to open path: " + std::string(path));
}

}  // namespace lumora::platform
