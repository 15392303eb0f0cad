// The interface state file's write of KEYS keys (default 20,000) against
// python3's json.dump of the same object to a temporary sibling followed by
// os.replace, in the same run. The file's write is timed as flush() does it:
// serialise, write the sibling, fsync, rename. Python is timed inside its own
// process (no interpreter start), once as named and once with an fsync before
// the replace, the same durability as ours.
// The same bytes are also written with the fsync timed apart, to show what
// of our time is the fsync that json.dump + os.replace leaves out.
// Run: build/release/state_write [keys] [rounds]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_common.hpp"
#include "platform/interface_state.hpp"

namespace fs = std::filesystem;
using lumora::bench::Clock;

namespace {

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string python_times(const fs::path& source, const fs::path& target, int rounds, bool sync) {
  const std::string script =
      "import json,os,sys,time\n"
      "d=json.load(open(sys.argv[1]))\n"
      "t=sys.argv[2]; tmp=t+'.tmp'; out=[]\n"
      "for _ in range(int(sys.argv[3])):\n"
      "  s=time.perf_counter()\n"
      "  with open(tmp,'w') as f:\n"
      "    json.dump(d,f)\n" +
      std::string(sync ? "    f.flush(); os.fsync(f.fileno())\n" : "") +
      "  os.replace(tmp,t)\n"
      "  out.append((time.perf_counter()-s)*1000)\n"
      "out.sort(); print('%.2f' % out[len(out)//2])\n";
  const fs::path py = source.parent_path() / (sync ? "write_sync.py" : "write.py");
  std::FILE* f = std::fopen(py.c_str(), "w");
  std::fputs(script.c_str(), f);
  std::fclose(f);
  const std::string cmd = "python3 '" + py.string() + "' '" + source.string() + "' '" + target.string() + "' " +
                          std::to_string(rounds);
  std::FILE* p = ::popen(cmd.c_str(), "r");
  char buf[64] = {};
  std::string line = p && std::fgets(buf, sizeof buf, p) ? buf : "nan";
  if (p) ::pclose(p);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  lumora::bench::quiet_log();
  const int keys = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  const fs::path dir = lumora::bench::temp_base() / ("lumora-state-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "interface-state.json";

  nlohmann::json items = nlohmann::json::object();
  for (int i = 0; i < keys; ++i)
    items["lumora-bench-expanded-" + std::to_string(i)] = R"({"state":{"expanded":true,"at":)" + std::to_string(i) + "},\"version\":0}";

  std::vector<double> ours;
  std::uintmax_t size = 0;
  {
    lumora::platform::InterfaceState state(file, {.min_interval = std::chrono::hours(1), .before_rename = {}});
    if (!state.set_items(items).ok()) {
      std::fprintf(stderr, "set_items refused the generated keys\n");
      return 1;
    }
    state.flush();
    for (int r = 0; r < rounds; ++r) {
      // One changed key makes the state dirty; the write is of the whole object.
      (void)state.set_items({{"lumora-bench-round", std::to_string(r)}});
      const auto t0 = Clock::now();
      state.flush();
      ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    size = fs::file_size(file);
  }
  // Where our write's time goes: the same bytes written to a sibling and
  // renamed, with the fsync timed on its own.
  std::vector<double> plain_write, fsync_only;
  {
    std::string bytes;
    {
      std::FILE* in = std::fopen(file.c_str(), "rb");
      bytes.resize(size);
      if (!in || std::fread(bytes.data(), 1, size, in) != size) return 1;
      std::fclose(in);
    }
    const fs::path tmp = dir / "split.tmp";
    const fs::path target = dir / "split.json";
    for (int r = 0; r < rounds; ++r) {
      const auto t0 = Clock::now();
      const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return 1;
      const auto t1 = Clock::now();
      if (::fsync(fd) != 0) return 1;
      const auto t2 = Clock::now();
      ::close(fd);
      ::rename(tmp.c_str(), target.c_str());
      const auto t3 = Clock::now();
      plain_write.push_back(std::chrono::duration<double, std::milli>((t1 - t0) + (t3 - t2)).count());
      fsync_only.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
  }
  const fs::path py_target = dir / "python-state.json";
  const std::string plain = python_times(file, py_target, rounds, false);
  const std::string synced = python_times(file, py_target, rounds, true);
  std::printf("keys: %d, file: %ju bytes, rounds: %d\n", keys, size, rounds);
  std::printf("state file write (serialise, sibling, fsync, rename): median %.2f ms\n", median_ms(ours));
  std::printf("python3 json.dump + os.replace: median %s ms\n", plain.c_str());
  std::printf("python3 json.dump + fsync + os.replace: median %s ms\n", synced.c_str());
  std::printf("the same bytes: write + rename %.2f ms, fsync alone %.2f ms (medians)\n", median_ms(plain_write),
              median_ms(fsync_only));
  const double ratio = median_ms(ours) / std::atof(plain.c_str());
  std::printf("ratio to json.dump + os.replace: %.2fx (target at most 1.3x)\n", ratio);
  fs::remove_all(dir);
  return 0;
}
