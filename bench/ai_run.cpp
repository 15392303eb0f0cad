// The tagging run against what it is made of, and the candidate counts
// against the sqlite3 shell:
//   ai_run thumbs <tree> <work>        the thumbnail phase over the tree's
//                                      JPEGs into a fresh workspace at
//                                      <work>; its time and peak resident size
//   ai_run models <app data>           the resident size of the four experts
//                                      loaded as a run loads them (runtime
//                                      included), in a fresh process
//   ai_run tag <tree> <work> <app data>
//                                      the tagging run over that workspace
//                                      with the four experts: wall time, peak
//                                      resident size, the time inside the
//                                      experts' calls and inside the runtime's
//                                      Run calls; then the same images once
//                                      more, each decoded alone and each
//                                      expert run on it alone
//   ai_run counts <dir> [runs]         ai_get_candidate_counts on 100,000
//                                      generated entities against the same
//                                      statements in the sqlite3 shell
// bench/ai_run.sh runs them in order. Peaks are VmHWM, reset just before
// the measured work (/proc/self/clear_refs).
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai/experts/caption.hpp"
#include "ai/experts/clip.hpp"
#include "ai/experts/loaders.hpp"
#include "ai/experts/ocr.hpp"
#include "ai/experts/wd_tagger.hpp"
#include "ai/preprocess.hpp"
#include "ai/resident.hpp"
#include "ai/runtime.hpp"
#include "ai_tagging/commands.hpp"
#include "ai_tagging/containers.hpp"
#include "ai_tagging/run.hpp"
#include "base/file_read.hpp"
#include "bench_common.hpp"
#include "command_host.hpp"
#include "ort_tap.hpp"
#include "pipeline/admission.hpp"
#include "pipeline/thumbnail_phase.hpp"
#include "thumb_tree.hpp"
#include "workspace_gen.hpp"

namespace fs = std::filesystem;
using namespace lumora;
using namespace lumora::bench;
using nlohmann::json;

namespace {

namespace tap = lumora::bench::ort_tap;

// tag() passes the same id as its workspaceId, so the rows that thumbs() inserted in an earlier
// process are the ones the tagging run looks for.
constexpr const char* WORKSPACE = "bench";
// Each id here also has a row in register_timed_loaders(), which is what gets its time into the
// per-expert figures.
const std::vector<std::string> EXPERT_IDS = {"wd", "clip", "ocr", "cap"};

// Takes a size in kB as /proc/self/status gives it, so 1536 comes out as 1.5.
double mb(long kib) { return double(kib) / 1024.0; }
// Writing 5 sets VmHWM back to the current resident size. The temporary stream is flushed and
// closed at the end of the statement, so the reset has been written by the time the function
// returns.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
// Extraction stops at the first blank, so this is the one-minute average alone. The string is
// static to keep the returned pointer valid after the return; the next call overwrites it.
const char* load_text() {
  static std::string s;
  std::ifstream("/proc/loadavg") >> s;
  return s.c_str();
}

// Leaves lumora-db.sqlite and data/ in the work directory, and tag() opens both by the same names,
// so this has to run first on the same directory.
int thumbs(const fs::path& tree, const fs::path& work) {
  quiet_log();
  const auto names = jpg_names(tree);
  warm_files(tree, names);
  fs::create_directories(work / "data");
  auto db = db::WorkspaceDb::open(work / "lumora-db.sqlite");
  if (!db) {
    std::fprintf(stderr, "open: %s\n", db.error().display().c_str());
    return 1;
  }
  insert_pending_images(**db, names, WORKSPACE);
  pipeline::ThumbnailPhaseInputs in;
  in.workspace_id = WORKSPACE;
  // canonical() resolves links and throws if the tree does not exist. tag() derives its root in
  // the same way, so both phases see one path.
  in.workspace_root = fs::canonical(tree).string();
  in.data_folder = (work / "data").string();
  in.read_concurrency = std::thread::hardware_concurrency();
  Mutex<pipeline::PipelineProgress> progress;
  pipeline::AdmissionState admission;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  reset_peak();
  // Read after the reset, so that peak minus this value is the growth during the phase and not
  // something left from warming the files or inserting rows.
  const long before = status_kb("VmRSS:");
  const auto t0 = Clock::now();
  auto stats = pipeline::run_thumbnail_phase(**db, in, progress, admission, cancel);
  const double ms = ms_since(t0);
  const long peak = status_kb("VmHWM:");
  // One failed image fails the whole bench, because a time over fewer images than names.size()
  // would not match the printed count. stats is tested first, so error() is read only when there
  // is no value.
  if (!stats || stats->failed) {
    std::fprintf(stderr, "thumbnail phase: %s\n", stats ? "images failed" : stats.error().c_str());
    return 1;
  }
  std::printf("thumbnail phase: %zu images in %.1f s; peak RSS %.1f MB (%.1f MB before it, %.1f MB beyond)\n",
              names.size(), ms / 1000, mb(peak), mb(before), mb(peak - before));
  return 0;
}

// Reads the resident size at four points and prints each later one as a difference from the first.
// With 30 MB before, 80 with the runtime, 900 loaded and 850 trimmed, it prints +50, +870 and
// +820, and the last is the answer.
int models(const fs::path& app) {
  quiet_log();
  const long before = status_kb("VmRSS:");
  if (auto rt = ai::ensure_onnx_runtime(app); !rt) {
    std::fprintf(stderr, "%s\n", rt.error().c_str());
    return 1;
  }
  const long runtime = status_kb("VmRSS:");
  ai::experts::register_expert_loaders();
  // The experts have to stay alive until both later readings are taken; they are freed only when
  // the function returns.
  auto experts = ai::load_experts(app, EXPERT_IDS, ai::inference_thread_count());
  if (!experts) {
    std::fprintf(stderr, "%s\n", experts.error().c_str());
    return 1;
  }
  const long loaded = status_kb("VmRSS:");
  ::malloc_trim(0);  // as the resident pool does after loading a set
  // malloc_trim hands free heap pages back to the kernel, so this reading leaves out memory that
  // loading used for a while and glibc was still holding.
  const long trimmed = status_kb("VmRSS:");
  std::printf("models: %.1f MB resident before, +%.1f MB with the runtime, +%.1f MB with the four experts "
              "(+%.1f MB after malloc_trim): resident models %.1f MB\n",
              mb(before), mb(runtime - before), mb(loaded - before), mb(trimmed - before), mb(trimmed - before));
  return 0;
}

// Time inside the experts' calls and inside the runtime's Run calls made
// by them, on the calling thread (the run's own: the decode threads never
// call an expert).
struct ExpertTime {
  // Seconds, summed over calls. bare is the part of call spent in Run, so call minus bare is what
  // an expert spends on its own work before and after the model.
  double call = 0, bare = 0;
  std::uint64_t calls = 0;
  // Sorted by id, so two reports list the experts in the same order.
  std::map<std::string, std::pair<double, double>, std::less<>> by_expert;  // call, bare
  // Set once, by the first call after g_time was last cleared; tag() uses it to work out how long
  // the run took to reach an expert.
  std::optional<Clock::time_point> first_call;
};
// Written by TimedExpert::run() without a lock, which holds only while one thread calls the
// experts. tag() copies it after the run and clears it before the second pass, so each pass has
// its own totals.
ExpertTime g_time;

// Each entry starts with a blank and ends with a semicolon, as in " wd 1.50 s (1.20 s Run);", so
// the text can follow a colon directly and is empty if no expert was called.
std::string by_expert(const ExpertTime& t) {
  std::string out;
  for (const auto& [id, v] : t.by_expert) out += fmt::format(" {} {:.2f} s ({:.2f} s Run);", id, v.first, v.second);
  return out;
}

// Wraps an expert and passes its id, version and result through unchanged, so the caller sees the
// same expert and only g_time gains anything.
class TimedExpert final : public ai::experts::Expert {
 public:
  explicit TimedExpert(std::unique_ptr<Expert> inner) : inner_(std::move(inner)) {}
  std::string_view id() const override { return inner_->id(); }
  std::string_view version() const override { return inner_->version(); }
  Result<ai::experts::ExpertOutput> run(const ai::RgbImage& image) override {
    // run_seconds is a running total, so this call's share is the difference: 2.0 before and 2.3
    // after gives 0.3 s.
    const double run_before = tap::run_seconds;
    const auto t0 = Clock::now();
    // Takes the start of the call, not its end, so the time before the first call holds none of
    // the expert's own work.
    if (!g_time.first_call) g_time.first_call = t0;
    // A failed result is timed and counted like a good one, then handed back for the caller to
    // deal with.
    auto out = inner_->run(image);
    const double call = tap::seconds_since(t0), bare = tap::run_seconds - run_before;
    g_time.call += call;
    g_time.bare += bare;
    // The first call for an id creates its entry with both sums at zero.
    auto& mine = g_time.by_expert[std::string(inner_->id())];
    mine.first += call;
    mine.second += bare;
    ++g_time.calls;
    return out;
  }

 private:
  std::unique_ptr<Expert> inner_;
};

// The real loaders of the four experts, each expert wrapped in the timer.
void register_timed_loaders() {
  using Load = Result<std::unique_ptr<ai::experts::Expert>> (*)(const ai::OrtRuntime&, const fs::path&, int);
  // All four loaders share one signature, so plain function pointers are enough to hold them.
  const std::pair<const char*, Load> table[] = {{"wd", ai::experts::load_wd_tagger},
                                                {"clip", ai::experts::load_clip_expert},
                                                {"ocr", ai::experts::load_ocr_expert},
                                                {"cap", ai::experts::load_caption_expert}};
  // Each lambda copies its function pointer, so the registered loaders stay usable after this
  // local table is gone.
  for (const auto& [id, load] : table)
    ai::set_expert_loader(id, [load](const fs::path& dir, int threads) -> Result<std::unique_ptr<ai::experts::Expert>> {
      // Dereferences the loaded runtime, so ensure_onnx_runtime() must have succeeded before any
      // expert is loaded; tag() returns early if it has not.
      auto e = load(*ai::loaded_runtime(), dir, threads);
      if (!e) return err(e.error());
      return std::unique_ptr<ai::experts::Expert>(std::make_unique<TimedExpert>(std::move(*e)));
    });
}

// A step that gave a row.
bool row(db::Statement& st) {
  auto r = st.step();
  // An error and the end of the rows both give false, so a loop on row() ends on either.
  return r && *r;
}

// Gives -1 if the statement cannot be prepared, yields no row or has no readable number, which
// keeps a failure apart from a real count of 0.
std::int64_t count_of(db::WorkspaceDb& db, const char* sql) {
  auto r = db.checkout_reader();
  auto st = (*r)->prepare(sql);
  if (!st || !row(*st)) return -1;
  auto n = st->get_int64(0);
  return n ? *n : -1;
}

// Measures the same images twice in one process: first through run_pipeline(), then one by one
// with nothing overlapping. The second pass is the yardstick for the first, so both use the same
// experts and thread count.
int tag(const fs::path& tree, const fs::path& work, const fs::path& app) {
  quiet_log();
  auto db = db::WorkspaceDb::open(work / "lumora-db.sqlite");
  if (!db) {
    std::fprintf(stderr, "open: %s\n", db.error().display().c_str());
    return 1;
  }
  if (auto rt = ai::ensure_onnx_runtime(app); !rt) {
    std::fprintf(stderr, "%s\n", rt.error().c_str());
    return 1;
  }
  // The tap goes in after the runtime is loaded, since it needs one to work on, and before the
  // run, so that the run's own Run calls reach run_seconds.
  tap::install(*ai::loaded_runtime());
  // Has to come before run_pipeline(), or the experts would be loaded without the timer and g_time
  // would stay empty.
  register_timed_loaders();
  ai_tagging::AiRunParams params;
  params.workspaceId = WORKSPACE;
  params.workspaceRoot = fs::canonical(tree).string();
  params.dataDir = (work / "data").string();
  params.experts = EXPERT_IDS;
  params.threshold = 0.35f;
  const fs::path data_dir = *params.dataDir;
  // The progress, the cancel flag and the run lock are all new and belong to this run alone. The
  // first progress object is read back after the run for the printed counts.
  ai_tagging::RunContext ctx{*db,
                             app,
                             params,
                             ai_tagging::RootFolders{WORKSPACE, params.workspaceRoot, {}},
                             std::make_shared<Mutex<ai::AiPipelineProgress>>(),
                             std::make_shared<std::atomic<bool>>(false),
                             std::make_shared<Mutex<pipeline::PipelineProgress>>(),
                             std::make_shared<pipeline::RunLock>()};

  reset_peak();
  const long before = status_kb("VmRSS:");
  // The clock starts before the experts are loaded, so the wall time and the percentages taken
  // from it include loading.
  const auto t0 = Clock::now();
  auto ran = ai_tagging::run_pipeline(ctx);
  const double wall = tap::seconds_since(t0);
  const long peak = status_kb("VmHWM:");
  if (!ran) {
    std::fprintf(stderr, "run: %s\n", ran.error().c_str());
    return 1;
  }
  // A copy, because g_time is cleared for the second pass while these figures are still needed at
  // the end.
  const ExpertTime inside = g_time;
  // Stays 0 if no expert was called, as when the workspace has no candidates.
  const double before_images = inside.first_call ? std::chrono::duration<double>(*inside.first_call - t0).count() : 0;
  ai::AiPipelineProgress p = *ctx.progress->lock();
  // Counted in the database, as a check on the progress counters printed beside it.
  const auto stamped = count_of(**db, "SELECT COUNT(*) FROM entities WHERE kind = 'file' AND inferredAt IS NOT NULL");
  const auto embedded = count_of(**db, "SELECT COUNT(*) FROM entity_embedding");
  std::printf("run: state %s, %llu of %llu images processed, %llu failed, %lld stamped, %lld embeddings, %d "
              "intra-op threads\n",
              p.state.c_str(), static_cast<unsigned long long>(p.processed),
              static_cast<unsigned long long>(p.total), static_cast<unsigned long long>(p.failed),
              static_cast<long long>(stamped), static_cast<long long>(embedded), ai::inference_thread_count());
  std::printf("run: wall %.2f s; inside the experts' calls %.2f s (%llu calls), inside their Run calls %.2f s\n", wall,
              inside.call, static_cast<unsigned long long>(inside.calls), inside.bare);
  std::printf("run: %.2f s before the first expert call (loading, counting, the first decode); by expert:%s\n",
              before_images, by_expert(inside).c_str());
  std::printf("run: peak RSS %.1f MB (%.1f MB before the run, %.1f MB beyond)\n", mb(peak), mb(before),
              mb(peak - before));

  // The same images, one at a time: decoded alone, then each expert alone.
  auto experts = ai::load_experts(app, params.experts, ai::inference_thread_count());
  if (!experts) {
    std::fprintf(stderr, "%s\n", experts.error().c_str());
    return 1;
  }
  // The rows are gathered first and the reader goes out of scope before the loop. Strings are
  // copied, since SQLite's column text lasts only until the next step.
  std::vector<std::pair<std::string, std::optional<std::string>>> rows;
  {
    auto r = (*db)->checkout_reader();
    auto st = (*r)->prepare("SELECT id, name, thumbnailExt FROM entities WHERE kind = 'file' ORDER BY id");
    while (st && row(*st)) {
      auto ext = st->get_optional_text(2).value();
      rows.emplace_back(std::string(st->get_text(0).value()),
                        ext ? std::optional<std::string>(std::string(*ext)) : std::nullopt);
    }
  }
  // Drops the run's totals, so that from here on g_time holds the second pass only.
  g_time = {};
  double decode = 0;
  std::size_t from_thumbnail = 0;
  for (const auto& [id, ext] : rows) {
    const auto t = Clock::now();
    // A missing path ends the bench, so the totals of this pass cover every row or are not printed
    // at all.
    auto path = ai::ai_input_path(data_dir, id, ext, std::nullopt);
    if (!path) {
      std::fprintf(stderr, "%s: no thumbnail\n", id.c_str());
      return 1;
    }
    ++from_thumbnail;
    auto bytes = read_regular_file(*path);
    if (!bytes) return 1;
    auto img = ai::decode_rgb_bytes(*bytes, *path);
    if (!img) {
      std::fprintf(stderr, "%s\n", img.error().c_str());
      return 1;
    }
    // Covers finding the path, reading the file and decoding it, and stops before the first
    // expert.
    decode += tap::seconds_since(t);
    // The output is dropped, as only the time that TimedExpert adds to g_time matters here.
    for (auto& e : *experts) (void)e->run(*img);
  }
  const ExpertTime alone = g_time;
  std::printf("alone, by expert:%s\n", by_expert(alone).c_str());
  std::printf("alone: %zu images (%zu from thumbnails): decode %.2f s; the experts' calls %.2f s, their Run calls "
              "%.2f s\n",
              rows.size(), from_thumbnail, decode, alone.call, alone.bare);
  // With 8.5 s of expert calls in a 10 s run this prints 85.0%, which meets the target.
  std::printf("busy: the experts' calls %.1f%% of the run's wall time (target >= 80%%); their Run calls %.1f%%\n",
              100 * inside.call / wall, 100 * inside.bare / wall);
  // Compares the run with the same work done strictly in turn. A wall time of 12 s against 9 s of
  // calls and 1 s of decoding gives 1.20x; a value below 1 means that decoding and expert calls
  // overlapped.
  std::printf("wall: %.2fx the experts' calls alone + one decode each (%.2f s; target <= 1.25x); %.2fx their Run "
              "calls alone + one decode each (%.2f s)\n",
              wall / (alone.call + decode), alone.call + decode, wall / (alone.bare + decode), alone.bare + decode);
  std::printf("load: %s\n", load_text());
  return 0;
}

// ---- candidate counts -------------------------------------------------------

struct CountCase {
  // The params go to both sides: as JSON to the command, and parsed into AiRunParams to write the
  // shell's statements.
  const char* what;
  json params;
};

// Every statement ai_get_candidate_counts runs, its values written in.
std::string count_script(const ai_tagging::AiRunParams& p, bool count_only) {
  const auto where = ai_tagging::candidate_where(p);
  std::string script = inline_params("SELECT COUNT(*) FROM entities WHERE " + where.sql, where.values, std::nullopt) +
                       ";\n";
  // The short form serves both the check of the answer and the timing against count_candidates().
  if (count_only) return script;
  for (const auto& scan : ai_tagging::container_scans(p))
    script += inline_params(scan.sql, scan.values, std::nullopt) + ";\n";
  script += inline_params(std::string(ai_tagging::PENDING_REVIEW_SQL), {}, db::Value(p.workspaceId)) + ";\n";
  return script;
}

// Returns an empty string if the shell cannot be started or prints nothing. That never equals a
// JSON number, so counts() reports a mismatch.
std::string shell_first_line(const fs::path& file, const fs::path& script) {
  const std::string cmd = "sqlite3 '" + file.string() + "' < '" + script.string() + "'";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char line[256];
    if (std::fgets(line, sizeof line, p)) out = line;
    // Reads the rest of the output, so that sqlite3 does not write into a closed pipe and can end
    // normally before pclose() waits for it.
    while (std::fgets(line, sizeof line, p)) {}
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

int counts(const fs::path& dir, int runs) {
  quiet_log();
  fs::create_directories(dir);
  const fs::path file = dir / "counts.sqlite";
  // An existing file is used again as it is; delete it to have the workspace generated anew.
  if (!fs::exists(file)) {
    const auto t0 = Clock::now();
    generate_workspace(file, WorkspaceSpec{});
    auto db = db::WorkspaceDb::open(file).value();
    // Half the images tagged by the art tagger alone, a third of those
    // reviewed: every part of the rule and of the pending count has rows.
    auto w = db->lock_writer();
    // Even rowids get the stamp, and those also divisible by 3 get a review date: row 6 is stamped
    // and reviewed, rows 2 and 4 are only stamped, since CASE without ELSE gives NULL.
    auto done = (*w)->exec(
        "UPDATE entities SET inferredAt = '2026-02-01T00:00:00.000Z', inferredTags = '[]', inferredStamp = "
        "'{\"experts\":{\"wd\":\"caformer-b36-dbv4-1\"}}', inferredReviewedAt = CASE WHEN rowid % 3 = 0 THEN "
        "'2026-02-02T00:00:00.000Z' END WHERE kind = 'file' AND fileType = 'image' AND rowid % 2 = 0");
    if (!done) {
      std::fprintf(stderr, "stamp: %s\n", done.error().display().c_str());
      return 1;
    }
    std::printf("generated %s in %.1f s\n", file.c_str(), ms_since(t0) / 1000);
  }
  auto db = db::WorkspaceDb::open(file).value();
  const auto entities = count_of(*db, "SELECT COUNT(*) FROM entities");
  std::string top, sub;
  {
    auto r = db->checkout_reader();
    // Picks a folder below the root together with one of its own subfolders, so the excluded scope
    // really cuts into the included one. The ordering makes repeated runs on one file pick the
    // same pair.
    auto st = (*r)->prepare(
        "SELECT p.path || '/' || p.name, c.path || '/' || c.name FROM entities p JOIN entities c ON c.parentId = p.id "
        "AND c.kind = 'directory' WHERE p.kind = 'directory' AND p.parentId IS NOT NULL ORDER BY p.id, c.id LIMIT 1");
    if (!st || !row(*st)) {
      std::fprintf(stderr, "no folder with a subfolder\n");
      return 1;
    }
    top = std::string(st->get_text(0).value());
    sub = std::string(st->get_text(1).value());
  }
  const json base = {{"workspaceId", "ws-1"}, {"workspaceRoot", "/library"}, {"experts", {"wd", "clip"}},
                     {"threshold", 0.35},     {"refreshOutdated", false}};
  // Works on a copy of base: update() replaces keys that exist, such as refreshOutdated, and adds
  // the others.
  auto with = [&](json extra) {
    json p = base;
    p.update(extra);
    return p;
  };
  const CountCase cases[] = {
      {"workspace, untagged", base},
      {"workspace, untagged or outdated (wd, clip)", with({{"refreshOutdated", true}})},
      {"a folder and below, one subfolder excluded",
       with({{"folderScopes", {{{"rootId", "ws-1"}, {"path", top}}}},
             {"excludeScopes", {{{"rootId", "ws-1"}, {"path", sub}}}}})},
  };

  CommandHost host;
  *host.app.states().get<db::WorkspaceDbState>()->cell->lock() = db;
  // Takes the registered command's own path, from JSON arguments to a JSON body, so its time
  // includes parsing and serializing. A failed call ends the process and never becomes a sample.
  const auto command = [&](const json& params) {
    const json args = {{"params", params}};
    dispatch::Call c{"ai_get_candidate_counts", &args, &host.app, "main"};
    auto a = host.reg.find("ai_get_candidate_counts")->run(c);
    if (!a.ok) {
      std::fprintf(stderr, "ai_get_candidate_counts: %s\n", a.body.c_str());
      std::exit(1);
    }
    return a.body;
  };
  // The process id keeps two benches running at once from overwriting each other's scripts.
  const auto script_file = temp_base() / ("ai_run_counts_" + std::to_string(::getpid()) + ".sql");
  const auto count_file = temp_base() / ("ai_run_count_" + std::to_string(::getpid()) + ".sql");
  std::vector<double> start;
  // Shows how much of a shell time is process start and opening the file. It is printed for the
  // reader and not subtracted from the ratios.
  for (int i = 0; i < runs; ++i) start.push_back(run_shell(file, SHELL_SETTINGS, {"SELECT 1"}));
  std::printf("folder %s, excluded %s\n", top.c_str(), sub.c_str());
  std::printf("%lld entities; sqlite3 start-up and open alone (SELECT 1): %.1f ms (median of %d); load %s\n",
              static_cast<long long>(entities), median(start), runs, load_text());
  std::printf("| case | answer | ai_get_candidate_counts | sqlite3, its four statements | ratio | count_candidates "
              "alone | sqlite3, the count statement | ratio |\n|---|---|---|---|---|---|---|---|\n");
  for (const auto& c : cases) {
    const auto params = ai_tagging::read_ai_run_params(c.params).value();
    // Each temporary stream closes at the end of its statement, so sqlite3 finds the scripts
    // complete.
    std::ofstream(script_file) << count_script(params, false);
    std::ofstream(count_file) << count_script(params, true);
    const std::string answer = command(c.params);
    const auto shell_count = shell_first_line(file, count_file);
    // Compared as text: the number 1234 dumps as "1234", just as the shell prints it. A differing
    // count stops the bench before this case is timed.
    if (json::parse(answer)["untaggedImages"].dump() != shell_count) {
      std::fprintf(stderr, "%s: lumora %s, sqlite3 %s\n", c.what, answer.c_str(), shell_count.c_str());
      return 1;
    }
    (void)run_shell(file, SHELL_SETTINGS, {".read " + script_file.string()});
    std::vector<double> ours, shell, ours_count, shell_count_ms;
    // ABBA, so that neither side always runs second.
    for (int i = 0; i < runs; ++i) {
      const auto lumora_side = [&] {
        auto t0 = Clock::now();
        (void)command(c.params);
        ours.push_back(ms_since(t0));
        t0 = Clock::now();
        (void)ai_tagging::count_candidates(*db, params).value();
        ours_count.push_back(ms_since(t0));
      };
      const auto shell_side = [&] {
        shell.push_back(run_shell(file, SHELL_SETTINGS, {".read " + script_file.string()}));
        shell_count_ms.push_back(run_shell(file, SHELL_SETTINGS, {".read " + count_file.string()}));
      };
      // Rounds 0 and 3 of every four start with lumora, rounds 1 and 2 with the shell. With the
      // default 9 runs lumora goes first in 0, 3, 4, 7 and 8, and the shell in the other four.
      if (i % 4 == 0 || i % 4 == 3) lumora_side(), shell_side();
      else shell_side(), lumora_side();
    }
    // A ratio below 1 means lumora was quicker: 20 ms against 40 ms gives 0.50.
    std::printf("| %s | %s | %.1f ms | %.1f ms | %.2f | %.1f ms | %.1f ms | %.2f |\n", c.what, answer.c_str(),
                median(ours), median(shell), median(ours) / median(shell), median(ours_count), median(shell_count_ms),
                median(ours_count) / median(shell_count_ms));
  }
  std::printf("medians of %d, ABBA order; load %s\n", runs, load_text());
  fs::remove(script_file);
  fs::remove(count_file);
  return 0;
}

}  // namespace

// argc includes the program name, so thumbs with its two operands needs 4. Wrong usage returns 2,
// while a bench that fails returns 1.
int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "thumbs" && argc >= 4) return thumbs(argv[2], argv[3]);
  if (what == "models" && argc >= 3) return models(argv[2]);
  if (what == "tag" && argc >= 5) return tag(argv[2], argv[3], argv[4]);
  if (what == "counts" && argc >= 3) return counts(argv[2], argc >= 4 ? std::atoi(argv[3]) : 9);
  std::fprintf(stderr,
               "usage: ai_run thumbs <tree> <work> | models <app data> | tag <tree> <work> <app data> | counts <dir> "
               "[runs]\n");
  return 2;
}
