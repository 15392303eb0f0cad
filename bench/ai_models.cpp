// The model download and the inference runtime against their references,
// in one run: ai_models download <base URL> <sha256 of the file> <scratch dir>
//   fetches runtime/linux-x64/libonnxruntime.so.1 from the base as the
//   download command does (digest included), then `curl -s URL | sha256sum`;
// ai_models infer <runtime library> <model> <threads> <runs>
//   loads the runtime, opens the model, runs it on a 1x3x448x448 input and
//   prints the median run and the resident size before loading, after it,
//   and after the session is released;
// ai_models prepare <scratch dir> <images> <threads>
//   writes that many 4000x3000 JPEGs, prepares each for the art tagger
//   (decode, orientation, padded square, 448 x 448 tensor) on that many
//   threads, then runs `vipsthumbnail --size 448x448` over the same files at
//   the same parallelism, and prints images per second of both.
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ai/catalogue.hpp"
#include "ai/download.hpp"
#include "ai/runtime.hpp"
#include "ai/preprocess.hpp"
#include "files/http_client.hpp"
#include "thumbnail/encoders.hpp"

#include <atomic>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return -1;
}
long rss_kib() { return status_kib("VmRSS"); }
// Anonymous (heap, stacks) against file-backed (the library's own pages).
void print_rss_parts(const char* when) {
  std::printf("  %s: anonymous %ld KiB, file-backed %ld KiB\n", when, status_kib("RssAnon"), status_kib("RssFile"));
}

int download(const std::string& base, const std::string& sha, const std::string& scratch) {
  using namespace lumora;
  ::setenv("LUMORA_AI_MODELS_BASE_URL", base.c_str(), 1);
  files::set_address_policy({true});
  ai::DownloadSettings s;
  s.runtime_sha256 = sha;
  ai::set_download_settings_for_tests(s);
  ai::DownloadState state;
  const auto rt = *ai::find_component("runtime");
  const std::string url = ai::model_download_url(rt, rt.files[0]);
  for (int round = 0; round < 3; ++round) {
    std::filesystem::remove_all(scratch + "/models");
    auto gen = ai::begin_download(state, "runtime");
    auto t = Clock::now();
    ai::download_component(rt, scratch, state, *gen);
    const double ours = seconds_since(t);
    auto rec = ai::list_downloads(state)[0];
    if (rec.phase != ai::DownloadPhase::Done) {
      std::fprintf(stderr, "download failed: %s\n", rec.error.value_or("?").c_str());
      return 1;
    }
    t = Clock::now();
    const std::string cmd = "curl -s '" + url + "' | sha256sum > /dev/null";
    if (std::system(cmd.c_str()) != 0) return 1;
    const double curl = seconds_since(t);
    std::printf("round %d: lumora %.3f s (%.0f MB/s), curl | sha256sum %.3f s; ratio (curl time / ours) %.2f\n", round,
                ours, rec.receivedBytes / ours / 1e6, curl, curl / ours);
  }
  return 0;
}

int infer(const std::string& library, const std::string& model, int threads, int runs) {
  using namespace lumora::ai;
  const long before_load = rss_kib();
  auto rt = OrtRuntime::load(library, {std::nullopt, false});
  if (!rt) {
    std::fprintf(stderr, "%s\n", rt.error().c_str());
    return 1;
  }
  const long after_runtime = rss_kib();
  print_rss_parts("runtime loaded");
  std::vector<float> input(3 * 448 * 448);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>((i * 37) % 255) / 255.0f;
  // Twice: the second cycle shows what a load and release cost once the
  // library's pages are in.
  for (int cycle = 0; cycle < 2; ++cycle) {
    std::printf("cycle %d\n", cycle + 1);
    {
    auto t = Clock::now();
    auto session = create_session_with(**rt, model, threads);
    if (!session) {
      std::fprintf(stderr, "%s\n", session.error().c_str());
      return 1;
    }
    const double load_s = seconds_since(t);
    const long after_session = rss_kib();
    print_rss_parts("session loaded");
    std::vector<double> times;
    float sink = 0;
    for (int i = 0; i < runs + 3; ++i) {
      t = Clock::now();
      auto out = session->run({{session->input_names()[0], lumora::ai::ort::ELEMENT_FLOAT, {1, 3, 448, 448},
                                input.data(), input.size() * 4}});
      if (!out) {
        std::fprintf(stderr, "%s\n", out.error().c_str());
        return 1;
      }
      auto v = extract_f32_values(*out, out->at(0));
      std::vector<float> copy(v->begin(), v->end());  // read-back
      sink += copy[0];
      if (i >= 3) times.push_back(seconds_since(t));
    }
    std::sort(times.begin(), times.end());
    std::printf("session load %.1f ms; run median %.3f ms (min %.3f) over %d runs, %d threads (out %g)\n",
                load_s * 1e3, times[times.size() / 2] * 1e3, times[0] * 1e3, runs, threads, double(sink));
    std::printf("rss KiB: before runtime %ld, runtime loaded %ld, session loaded %ld\n", before_load, after_runtime,
                after_session);
  }
  std::printf("rss KiB after the session is released: %ld\n", rss_kib());
  print_rss_parts("session released");
  // What the idle unloader does after freeing a set.
  ::malloc_trim(0);
  std::printf("rss KiB after malloc_trim(0): %ld\n", rss_kib());
  }
  return 0;
}

int prepare(const std::string& scratch, int images, int threads) {
  using namespace lumora;
  std::filesystem::create_directories(scratch + "/in");
  std::filesystem::create_directories(scratch + "/out");
  thumbnail::Raster r;
  r.width = 4000, r.height = 3000, r.layout = thumbnail::PixelLayout::Rgb8;
  r.data.resize(r.expected_size());
  for (std::uint32_t y = 0; y < r.height; ++y)
    for (std::uint32_t x = 0; x < r.width; ++x) {
      auto* p = &r.data[(static_cast<std::size_t>(y) * r.width + x) * 3];
      p[0] = std::uint8_t(x / 16 + y / 32), p[1] = std::uint8_t((x * y) >> 9), p[2] = std::uint8_t(y / 12);
    }
  auto jpeg = thumbnail::encode_jpeg_bytes(r, 90);
  if (!jpeg) return 1;
  std::vector<std::string> paths;
  for (int i = 0; i < images; ++i) {
    paths.push_back(scratch + "/in/img" + std::to_string(i) + ".jpg");
    std::ofstream(paths.back(), std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
  }
  std::atomic<double> checksum{0};
  // The whole picture decoded, then the decode shrunk in the DCT as far as
  // the 448 tensor allows.
  auto pass = [&](std::optional<ai::DecodeNeed> need) {
    std::atomic<int> next{0};
    auto t = Clock::now();
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k)
      pool.emplace_back([&] {
        for (int i; (i = next++) < images;) {
          auto img = ai::decode_rgb(paths[i], need);
          if (!img) std::abort();
          auto tensor = ai::prepare_square_input(*img, 448, {0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f});
          checksum = checksum + tensor[1234];
        }
      });
    for (auto& th : pool) th.join();
    return seconds_since(t);
  };
  const double whole = pass(std::nullopt);
  const double ours = pass(ai::square_need(448));
  auto t = Clock::now();
  const std::string cmd = "cd '" + scratch + "/in' && ls *.jpg | VIPS_CONCURRENCY=1 xargs -P " + std::to_string(threads) +
                          " -n 1 vipsthumbnail --size 448x448 -o '" + scratch + "/out/%s.jpg'";
  if (std::system(cmd.c_str()) != 0) return 1;
  const double vips = seconds_since(t);
  std::printf(
      "%d images, %d threads: lumora %.2f images/s (whole decode %.2f), vipsthumbnail %.2f images/s; ratio %.2f "
      "(checksum %g)\n",
      images, threads, images / ours, images / whole, images / vips, vips / ours, checksum.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "download") return download(argv[2], argv[3], argv[4]);
  if (argc >= 6 && std::string(argv[1]) == "infer") return infer(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  if (argc >= 5 && std::string(argv[1]) == "prepare") return prepare(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  std::fprintf(stderr, "usage: ai_models download <base> <sha256> <dir> | infer <lib> <model> <threads> <runs>\n");
  return 2;
}
