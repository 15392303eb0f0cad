// Writes a generated workspace database (see workspace_gen.hpp):
//   gen_workspace --out FILE [--images 90000] [--folders 8000] [--canvases 2000]
//                 [--tags 3000] [--links 10000] [--groups 500] [--no-features] [--seed 1]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "workspace_gen.hpp"

// Turns command-line flags into a WorkspaceSpec, has generate_workspace write the database, and
// prints how many objects came out and how long it took. Counts not given keep the spec's own
// defaults. A bad argument or an absent --out ends with status 2, and an output path that already
// exists with status 1, before anything is generated.
int main(int argc, char** argv) {
  lumora::bench::WorkspaceSpec spec;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves the loop's own i past the value: with --images 500 at positions 1 and 2, i is left at
    // 2 and the loop goes on at 3. Text that is not a number reads as 0.
    const auto value = [&]() -> long {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return std::strtol(argv[++i], nullptr, 10);
    };
    // A trailing --out with no value fails this test and ends in the unknown argument branch.
    if (a == "--out" && i + 1 < argc) out = argv[++i];
    else if (a == "--images") spec.images = value();
    else if (a == "--folders") spec.folders = value();
    else if (a == "--canvases") spec.canvases = value();
    else if (a == "--tags") spec.tags = value();
    else if (a == "--links") spec.links = value();
    else if (a == "--groups") spec.groups = value();
    else if (a == "--seed") spec.seed = static_cast<std::uint64_t>(value());
    else if (a == "--no-features") spec.features = false;
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (out.empty()) {
    std::fprintf(stderr, "usage: gen_workspace --out FILE [--images N] [--folders N] [--canvases N] [--tags N] "
                         "[--links N] [--groups N] [--no-features] [--seed N]\n");
    return 2;
  }
  if (std::filesystem::exists(out)) {
    std::fprintf(stderr, "%s exists\n", out.c_str());
    return 1;
  }
  const auto t0 = std::chrono::steady_clock::now();
  auto g = lumora::bench::generate_workspace(out, spec);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%s: %zu folders, %zu images, %zu canvases, %zu tags, %zu groups in %.1f s\n", out.c_str(),
              g.folder_ids.size(), g.image_ids.size(), g.canvas_ids.size(), g.tag_ids.size(), g.group_ids.size(), s);
  return 0;
}
