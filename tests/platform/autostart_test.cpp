// The XDG autostart entry: Exec quoted by the desktop-entry rules for hostile
// program paths, only lumora's own entry written or removed, and the plug-in
// operations that drive it.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "platform/autostart.hpp"
#include "platform/plugins.hpp"
#include "support/fake_host.hpp"
#include "support/temp_dir.hpp"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;

// How a desktop reads an Exec value back: string escapes first, then the
// quoting, then "%%" as one "%". Fails the test on text the rules forbid.
std::vector<std::string> read_exec(const std::string& value) {
  // The first pass undoes string escapes over the whole value, so the second pass sees plain
  // quoting. A backslash in a path is four in the file, two after this pass and one after the
  // next.
  std::string line;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      line += value[i];
      continue;
    }
    // A backslash that ends the value gives '\0', which lands in the default case and fails the
    // test instead of reading past the end.
    const char next = i + 1 < value.size() ? value[++i] : '\0';
    switch (next) {
      case '\\': line += '\\'; break;
      case 'n': line += '\n'; break;
      case 't': line += '\t'; break;
      case 'r': line += '\r'; break;
      case 's': line += ' '; break;
      default: ADD_FAILURE() << "bad string escape in " << value; return {};
    }
  }
  std::vector<std::string> args;
  std::string cur;
  // `any` tells a started argument from a mere gap: a quoted empty string still counts as an
  // argument, while a run of spaces adds none.
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // The percent rule comes before the quote state because it holds inside and outside quotes.
    // `%%` becomes one `%`, and a field code such as `%u` counts as a failure.
    if (c == '%') {
      if (i + 1 >= line.size() || line[i + 1] != '%') { ADD_FAILURE() << "a lone % in " << value; return {}; }
      cur += '%';
      ++i;
      any = true;
    } else if (quoted) {
      // A closing quote does not end the argument. Only an unquoted space or the end of the line
      // does, so text right after the quote joins the same argument.
      if (c == '"') quoted = false;
      else if (c == '\\') {
        // Inside quotes a backslash may stand only before a double quote, a backquote, a dollar
        // sign or another backslash. At the end of the line `n` is '\0' and fails the same check.
        const char n = i + 1 < line.size() ? line[++i] : '\0';
        if (n != '"' && n != '`' && n != '$' && n != '\\') { ADD_FAILURE() << "bad quoted escape in " << value; return {}; }
        cur += n;
      } else cur += c;
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ' ') {
      if (any) args.push_back(cur);
      cur.clear();
      any = false;
    } else {
      // Reserved characters must not appear outside quotes.
      if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) {
        ADD_FAILURE() << "unquoted reserved character in " << value;
        return {};
      }
      cur += c;
      any = true;
    }
  }
  EXPECT_FALSE(quoted) << value;
  // No space follows the last argument, so it has to be added here.
  if (any) args.push_back(cur);
  return args;
}

// A file that cannot be opened reads as an empty string, the same as an empty file, so callers
// compare the text and do not rely on an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns what follows the first `Exec=` at the start of a line, in whatever group it stands. With
// no such line the result is empty, which read_exec turns into an empty argument list.
std::string exec_line(const std::string& entry) {
  std::istringstream in(entry);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Exec=", 0) == 0) return line.substr(5);
  return {};
}

TEST(Autostart, ExecIsQuotedByTheDesktopEntryRules) {
  struct Case {
    std::string arg, exec;
  };
  // Quotes appear only when a reserved character needs them: a percent sign alone is doubled and
  // stays unquoted. A double quote is first escaped for the quoting as `\"`, then its backslash is
  // doubled for the string level, giving `\\"` in the file. A newline is escaped at the string
  // level only, as `\n`.
  const Case cases[] = {
      {"/usr/bin/lumora", "/usr/bin/lumora"},
      {"/opt/my apps/lumora", "\"/opt/my apps/lumora\""},
      {"/opt/100%/lumora", "/opt/100%%/lumora"},
      {"/opt/a\\b/lumora", "\"/opt/a\\\\\\\\b/lumora\""},
      {"/opt/\"q\"/lumora", "\"/opt/\\\\\"q\\\\\"/lumora\""},
      {"/opt/$HOME/`x`/lumora", "\"/opt/\\\\$HOME/\\\\`x\\\\`/lumora\""},
      {"/opt/it's/lumora", "\"/opt/it's/lumora\""},
      {"/opt/line\nbreak/lumora", "\"/opt/line\\nbreak/lumora\""},
  };
  for (const auto& c : cases) {
    auto exec = desktop_exec_value({c.arg});
    ASSERT_TRUE(exec) << c.arg;
    EXPECT_EQ(*exec, c.exec) << c.arg;
  }
}

TEST(Autostart, HostileProgramPathsReadBackAsWritten) {
  const std::vector<std::string> paths = {
      "/home/ann/My Apps/lumora",        "/tmp/a\"b'c/lumora",        "/tmp/50% off/%u %f/lumora",
      "/tmp/back\\slash\\\\twice/lumora", "/tmp/;rm -rf ~ #/lumora",   "/tmp/$(touch x)/`id`/lumora",
      "/tmp/tab\there/new\nline/lumora",  "/tmp/<>|&*?()/lumora",     "/tmp/Ünïcødé 图片/lumora",
      "/tmp/trailing space /lumora",      "/tmp/\\\"%%\\$/lumora",     "/tmp/cr\rhere/lumora",
  };
  for (const auto& p : paths) {
    // The two further arguments show that a hostile path neither swallows what follows it nor
    // splits into more arguments, and that an argument other than the program is quoted too.
    auto exec = desktop_exec_value({p, "--flag", "two words"});
    ASSERT_TRUE(exec) << p;
    // A raw newline would end the key's line and let the rest of the path be read as further keys
    // of the entry.
    EXPECT_EQ(exec->find('\n'), std::string::npos) << "an Exec value stays on one line: " << p;
    EXPECT_EQ(read_exec(*exec), (std::vector<std::string>{p, "--flag", "two words"})) << *exec;
  }
}

// Refused here are an empty command, a control character that has no string escape, and bytes that
// are not UTF-8. The relative program path is tested through autostart_entry_text, which builds
// the whole entry.
TEST(Autostart, CommandsTheFormatCannotCarryAreRefused) {
  EXPECT_FALSE(desktop_exec_value({}));
  EXPECT_FALSE(desktop_exec_value({"/tmp/bell\x07/lumora"}));
  EXPECT_FALSE(desktop_exec_value({"/tmp/\xff\xfe/lumora"}));
  EXPECT_FALSE(autostart_entry_text("lumora", {"relative/lumora"}));
}

TEST(Autostart, OnlyItsOwnEntryIsWrittenAndRemoved) {
  test::TempDir tmp;
  // Neither `config` nor `autostart` is created by the test, so enabling has to make the missing
  // folders itself.
  const fs::path entry = tmp / "config" / "autostart" / "lumora.desktop";
  // The space forces quoting, so the round trip through read_exec below covers more than a plain
  // path. No file exists there: enabling does not need the program to be present.
  const std::string program = (tmp / "My Apps" / "lumora").string();
  EXPECT_FALSE(autostart_entry_enabled(entry));
  EXPECT_TRUE(disable_autostart_entry(entry)) << "no entry is no failure";

  ASSERT_TRUE(enable_autostart_entry(entry, "lumora", {program}));
  EXPECT_TRUE(autostart_entry_enabled(entry));
  const std::string text = read_file(entry);
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
  EXPECT_EQ(read_exec(exec_line(text)), std::vector<std::string>{program});
  // Enabling again replaces its own entry; nothing but the entry is left in the folder.
  ASSERT_TRUE(enable_autostart_entry(entry, "lumora", {program}));
  std::size_t files = 0;
  // The entry counts 1 and anything else 100, so the sum is 1 only when the entry stands alone.
  // One leftover temporary file would make it 101.
  for (const auto& e : fs::directory_iterator(entry.parent_path())) files += e.path() == entry ? 1 : 100;
  EXPECT_EQ(files, 1u);

  ASSERT_TRUE(disable_autostart_entry(entry));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(autostart_entry_enabled(entry));

  // Someone else's file of that name: read, never replaced or removed.
  const std::string foreign = "[Desktop Entry]\nType=Application\nName=mine\nExec=/usr/bin/true\n";
  std::ofstream(entry) << foreign;
  // Enabled means that a desktop would start the entry, whoever wrote it. Ownership matters only
  // for writing and removing.
  EXPECT_TRUE(autostart_entry_enabled(entry));
  auto refused = enable_autostart_entry(entry, "lumora", {program});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("did not write"), std::string::npos) << refused.error();
  ASSERT_FALSE(disable_autostart_entry(entry));
  EXPECT_EQ(read_file(entry), foreign);

  // A link is never taken for lumora's entry, even to a file that carries the mark.
  fs::remove(entry);
  const fs::path elsewhere = tmp / "elsewhere.desktop";
  // The target is written by lumora itself, so it does carry the mark. A refusal below can
  // therefore only come from the entry being a link.
  ASSERT_TRUE(enable_autostart_entry(elsewhere, "lumora", {program}));
  fs::create_symlink(elsewhere, entry);
  EXPECT_FALSE(disable_autostart_entry(entry));
  EXPECT_FALSE(enable_autostart_entry(entry, "lumora", {program}));
  // Both ends must survive: removing through the link would lose the target, and replacing the
  // entry would lose the link.
  EXPECT_TRUE(fs::exists(elsewhere));
  EXPECT_TRUE(fs::is_symlink(entry));
}

TEST(Autostart, HiddenOrSwitchedOffEntriesDoNotStart) {
  test::TempDir tmp;
  const fs::path entry = tmp / "lumora.desktop";
  const std::pair<std::string, bool> cases[] = {
      {"[Desktop Entry]\nExec=/x\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=/x\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nExec=/x\nHidden=false\n", true},
      // Keys of other groups do not count.
      {"[Desktop Entry]\nExec=/x\n[Desktop Action off]\nHidden=true\n", true},
  };
  for (const auto& [text, on] : cases) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next line reads it. Truncating drops the previous case's text.
    std::ofstream(entry, std::ios::trunc) << text;
    EXPECT_EQ(autostart_entry_enabled(entry), on) << text;
  }
}

// XDG_CONFIG_HOME for one test; the old value comes back afterwards.
class ConfigHome {
 public:
  explicit ConfigHome(const fs::path& dir) {
    // The value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid once the variable changes.
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) old_ = v;
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  }
  ~ConfigHome() {
    if (old_) ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }

 private:
  // Empty when the variable was not set at all, which is restored by unsetting it; a variable set
  // to an empty string is put back as such.
  std::optional<std::string> old_;
};

TEST(Autostart, PluginOperationsWriteAndRemoveTheEntryOfThisProgram) {
  test::TempDir tmp;
  // Declared after `tmp`, so the old value is restored before the folder goes. Without it the
  // operations would act on the autostart folder of the user who runs the tests.
  ConfigHome config(tmp / "config");
  test::FakeHost host;
  App app{host, app::build_generated_context()};
  PluginServices services;
  services.app = &app;
  // This scope admits no folder, yet enabling succeeds below: the autostart operations do not
  // depend on the file scope.
  services.scope = std::make_shared<FileScope>(std::vector<fs::path>{}, [] { return std::vector<fs::path>{}; });
  auto call = [&](const std::string& op, const std::string& label = "main") {
    // Each call carries a token issued for its own window label.
    return handle_plugin_call(services, {op, label, "{}", "http://127.0.0.1:1", "tok", window_tokens(app).issue(label)});
  };
  const fs::path entry = tmp / "config" / "autostart" / (app.context().product_name + ".desktop");

  EXPECT_EQ(call("autostart/is_enabled").body, "false");
  ASSERT_EQ(call("autostart/enable").status, 200);
  // The program written is the running executable, here the test binary, and it is the only
  // argument.
  auto exe = running_executable();
  ASSERT_TRUE(exe);
  EXPECT_EQ(read_exec(exec_line(read_file(entry))), std::vector<std::string>{exe->string()});
  EXPECT_EQ(call("autostart/is_enabled").body, "true");
  ASSERT_EQ(call("autostart/disable").status, 200);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(call("autostart/is_enabled").body, "false");
  EXPECT_EQ(call("autostart/other").status, 404);

  // Someone else's entry: the failure names it and the file stays.
  fs::create_directories(entry.parent_path());
  std::ofstream(entry) << "[Desktop Entry]\nExec=/usr/bin/true\n";
  auto refused = call("autostart/disable");
  EXPECT_EQ(refused.status, 422);
  EXPECT_NE(refused.body.find("was not written by lumora"), std::string::npos) << refused.body;
  EXPECT_TRUE(fs::exists(entry));
}

}  // namespace
}  // namespace lumora::platform
