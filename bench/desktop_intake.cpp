// Screen capture, a drop of many files and a file list pasted from the
// clipboard, each against the reference tool in the same run. Runs on an X
// server (bench/desktop_intake.sh starts one of 3840×2160); figures in
// bench/README.md.
//
//   desktop_intake capture <dir> N    N captures saved and queued, against
//                                     N runs of `scrot` writing the screen to
//                                     PNG; medians and peak resident sizes
//   desktop_intake drop <dir> N R     R drops of N files, handler entry to the
//                                     event, against one `stat` over the
//                                     same N paths; medians
//   desktop_intake clipboard <dir> N R  N paths on the clipboard (given by
//                                     xclip), R reads by
//                                     read_clipboard_file_paths against R runs
//                                     of `xclip -o ... -t text/uri-list`
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "app/app_context.hpp"
#include "bench_common.hpp"
#include "intake/clipboard_command.hpp"
#include "intake/drop_handler.hpp"
#include "intake/screenshot_command.hpp"
#include "platform/app.hpp"
#include "platform/desktop_facilities.hpp"
#include "platform/events.hpp"
#include "platform/file_scope.hpp"
#include "platform/host.hpp"
#include "platform/plugins.hpp"

namespace fs = std::filesystem;
using namespace lumora;
using bench::Clock;

namespace {

// Runs the program with its output to /dev/null; its milliseconds and peak
// resident size (KiB).
std::pair<double, long> run_tool(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Only standard output is discarded; the tool's error messages still reach the console.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  // The pointers lead into the strings of args, which outlive the spawn. The list must end in a
  // null pointer.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot run %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  struct rusage ru {};
  // wait4 reports on this one child, where RUSAGE_CHILDREN would give the largest peak of all
  // children so far.
  wait4(pid, &status, 0, &ru);
  const double ms = bench::ms_since(t0);
  posix_spawn_file_actions_destroy(&fa);
  // A tool that failed early would look fast, so its time must not enter a median.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
  return {ms, ru.ru_maxrss};
}

// Puts the plugin services in place before a handler runs. The scope lists only root/own, while
// the benchmark files lie beside it in root/dropped and root/copied. The services keep a pointer
// to app, so app must outlive their use.
void grant_everything(platform::App& app, const fs::path& root) {
  app.states().emplace<platform::PluginServices>();
  auto& services = *app.states().get<platform::PluginServices>();
  services.app = &app;
  services.scope = std::make_shared<platform::FileScope>(std::vector<fs::path>{root / "own"},
                                                         [] { return std::vector<fs::path>{}; });
}

// The spaces in the names give uri_list something to escape. Files left by an earlier, larger run
// stay on disk but are not in the returned list.
std::vector<fs::path> make_files(const fs::path& dir, int n) {
  fs::create_directories(dir);
  std::vector<fs::path> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(dir / ("dropped image " + std::to_string(i) + ".png"));
    std::ofstream(out.back()) << "x";
  }
  return out;
}

std::string uri_list(const std::vector<fs::path>& files) {
  std::string list;
  for (const auto& f : files) {
    list += "file://";
    for (char c : f.string()) list += c == ' ' ? std::string("%20") : std::string(1, c);
    list += "\r\n";
  }
  return list;
}

// The desktop host the commands run under (GTK keeps the arguments it was given).
Result<std::unique_ptr<platform::Host>> open_desktop_host() {
  static int argc = 1;
  static char name[] = "desktop_intake";
  static char* args[] = {name, nullptr};
  static char** argv = args;
  return platform::make_desktop_host(argc, argv);
}

// XDG_DATA_HOME is set before the host and the app exist, so that whatever looks it up afterwards
// finds a place under dir and not the user's own.
int capture_bench(const fs::path& dir, int n) {
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  fs::create_directories(dir / "shots");
  auto host = open_desktop_host();
  if (!host) {
    std::fprintf(stderr, "%s\n", host.error().c_str());
    return 1;
  }
  platform::App app{**host, app::build_generated_context()};
  const intake::CaptureImportParams params{"bench-workspace", "/", std::nullopt};
  int shot = 0;
  // The counter gives each capture a new file name, and a failed capture ends the process so that
  // no partial run is reported.
  auto one = [&] {
    auto r = intake::capture(app, (dir / "shots").string(), "shot-" + std::to_string(shot++) + ".png", params);
    if (!r) {
      std::fprintf(stderr, "capture: %s\n", r.error().c_str());
      std::exit(1);
    }
    return *r;
  };
  const auto first = one();  // the first display connection and code pages
  std::vector<double> ours, scrot;
  long scrot_peak = 0;
  // The two tools alternate, so a change in machine load touches both medians. N must be at least
  // 1, as median reads a middle element and the report needs scrot.png.
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    one();
    ours.push_back(bench::ms_since(t0));
    auto [ms, kb] = run_tool({"scrot", "-o", (dir / "scrot.png").string()});
    scrot.push_back(ms);
    scrot_peak = std::max(scrot_peak, kb);
  }
  // Runs in a forked child with nothing to warm, since the captures above have already done that.
  // This is growth over what the child inherited, while scrot's figure is its whole resident size.
  const double growth = bench::peak_mb_beyond([] {}, [&] { one(); });
  std::printf("screen %ux%u, our PNG %llu bytes, scrot's %llu bytes\n", first.width, first.height,
              static_cast<unsigned long long>(first.size),
              static_cast<unsigned long long>(fs::file_size(dir / "scrot.png")));
  std::printf("capture saved+queued: median %.1f ms; scrot: median %.1f ms; ratio %.2f\n", bench::median(ours),
              bench::median(scrot), bench::median(ours) / bench::median(scrot));
  std::printf("capture peak resident growth %.1f MiB; scrot peak resident %.1f MiB; ratio %.2f\n", growth,
              double(scrot_peak) / 1024.0, growth / (double(scrot_peak) / 1024.0));
  return 0;
}

int drop_bench(const fs::path& dir, int n, int rounds) {
  bench::quiet_log();
  auto host = platform::make_headless_host();
  platform::App app{*host, app::build_generated_context()};
  grant_everything(app, dir);
  // Subscribed before the first drop, so that no event is missed.
  auto events = app.events().subscribe("main");
  const auto files = make_files(dir / "dropped", n);
  const std::map<std::string, std::string> data{{"text/uri-list", uri_list(files)}};
  // All paths go on one command line, so the system's limit on argument size bounds N.
  std::vector<std::string> stat_args = {"stat", "--format=%n"};
  for (const auto& f : files) stat_args.push_back(f.string());
  std::vector<double> ours, gnu;
  for (int i = 0; i < rounds + 1; ++i) {
    // Each round gets a fresh handler, and enter comes before the drop as in a real drag, outside
    // the timed part.
    intake::WindowDropHandler handler(app, std::nullopt);
    (void)handler.enter({"text/uri-list"});
    auto t0 = Clock::now();
    handler.drop(data);
    const double ms = bench::ms_since(t0);
    std::size_t got = 0;
    // Read after the clock has stopped, so the event must already be waiting when drop returns.
    // Paths are counted by the commas between them: three paths have two commas, giving 3. This
    // holds only while neither the directory nor the file names contain a comma.
    while (auto f = platform::EventHub::next_frame(*events, 0))
      if (f->rfind("event: drop-files", 0) == 0) got = std::count(f->begin(), f->end(), ',') + 1;
    if (got != files.size()) {
      std::fprintf(stderr, "the drop gave %zu paths of %zu\n", got, files.size());
      return 1;
    }
    const double stat_ms = run_tool(stat_args).first;
    if (i == 0) continue;  // warm caches for both
    ours.push_back(ms);
    gnu.push_back(stat_ms);
  }
  std::printf("drop of %d files to drop-files: median %.2f ms; stat over the same paths: median %.2f ms; ratio %.2f\n",
              n, bench::median(ours), bench::median(gnu), bench::median(ours) / bench::median(gnu));
  return 0;
}

// The main thread runs the host's loop while a worker does the timing, because run blocks until an
// exit is requested.
int clipboard_bench(const fs::path& dir, int n, int rounds) {
  bench::quiet_log();
  auto host = open_desktop_host();
  if (!host) {
    std::fprintf(stderr, "%s\n", host.error().c_str());
    return 1;
  }
  platform::App app{**host, app::build_generated_context()};
  grant_everything(app, dir);
  const auto files = make_files(dir / "copied", n);
  // The temporary stream closes at the end of this statement, so the list is fully on disk before
  // xclip reads it.
  std::ofstream(dir / "list.txt", std::ios::binary) << uri_list(files);
  int rc = 0;
  std::thread worker([&] {
    // The xclip command returns once its background child holds the selection, so run_tool does
    // not wait for that child. The path is in single quotes, so dir must not contain one.
    run_tool({"sh", "-c", "xclip -selection clipboard -t text/uri-list -i '" + (dir / "list.txt").string() + "'"});
    platform::Clipboard* c = platform::host_clipboard(**host);
    // Polls for up to 50 times 100 ms, about five seconds. If the type never appears the loop just
    // ends, and the count check below reports the shortfall.
    for (int i = 0; i < 50; ++i) {  // xclip's child takes the selection
      auto t = c->types();
      if (t && std::find(t->begin(), t->end(), "text/uri-list") != t->end()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::vector<double> ours, xclip;
    for (int i = 0; i < rounds + 1; ++i) {
      auto t0 = Clock::now();
      auto paths = intake::read_clipboard_file_paths(app, dir / "tmp");
      const double ms = bench::ms_since(t0);
      if (paths.size() != files.size()) {
        std::fprintf(stderr, "read %zu paths of %zu\n", paths.size(), files.size());
        rc = 1;
        // Breaks out and does not exit, so that the clipboard is still cleared and the host's loop
        // is still told to end.
        break;
      }
      const double x = run_tool({"xclip", "-o", "-selection", "clipboard", "-t", "text/uri-list"}).first;
      // The first round only warms both sides, hence rounds + 1 in the loop.
      if (i == 0) continue;
      ours.push_back(ms);
      xclip.push_back(x);
    }
    if (rc == 0)
      std::printf("read_clipboard_file_paths of %d paths: median %.2f ms; xclip -o: median %.2f ms; ratio %.2f\n", n,
                  bench::median(ours), bench::median(xclip), bench::median(ours) / bench::median(xclip));
    (void)platform::host_clipboard(**host)->clear();  // lets xclip's child go
    (*host)->post([&] { (*host)->request_exit(0); });
  });
  (*host)->run([](platform::RunEvent&) {});
  // The worker uses the host, app, files and rc by reference, so it must finish before they go out
  // of scope. The join also makes its write to rc visible here.
  worker.join();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: desktop_intake capture|drop|clipboard <dir> N [R]\n");
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path dir = argv[2];
  const int n = std::atoi(argv[3]);
  // Only drop and clipboard use the rounds, 20 unless given; capture takes its count from N.
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 20;
  if (mode == "capture") return capture_bench(dir, n);
  if (mode == "drop") return drop_bench(dir, n, rounds);
  if (mode == "clipboard") return clipboard_bench(dir, n, rounds);
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
