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
//   the same parallelism, and prints images per second of both;
// ai_models runners <runtime library> <app data> <threads> <runs> <record dir>
//   loads the four experts from <app data>/models (bench/ai_models_gen.py),
//   prints each one's resident size after loading, its call time per image
//   split into bare Run, preparation and the rest, and the caption's
//   per-step decoding overhead; writes the Run calls of one image each to
//   <record dir>/calls.{json,bin} for bench/ai_models_node.mjs to replay.
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ai/catalogue.hpp"
#include "ai/experts/caption.hpp"
#include "ai/experts/clip.hpp"
#include "ai/experts/ocr.hpp"
#include "ai/experts/wd_tagger.hpp"
#include "ai/download.hpp"
#include "ai/runtime.hpp"
#include "ai/preprocess.hpp"
#include "files/http_client.hpp"
#include "thumbnail/encoders.hpp"

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "ort_tap.hpp"

namespace {

namespace tap = lumora::bench::ort_tap;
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

// ---- the four runners ------------------------------------------------------
// Every Run call goes through the timing tap (ort_tap.hpp), so "bare Run" is
// the runtime's own call and the rest of an expert's call is ours.

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

lumora::ai::RgbImage pattern_image(std::uint32_t w, std::uint32_t h) {
  lumora::ai::RgbImage img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &img.pixels[(std::size_t(y) * w + x) * 3];
      p[0] = std::uint8_t(x + y), p[1] = std::uint8_t(x * 3), p[2] = std::uint8_t(y * 5);
    }
  return img;
}

// A 960 x 64 line of six colour-coded words (white ground), as the
// recogniser's test model reads them: no resize before detection.
lumora::ai::RgbImage ocr_stripe() {
  lumora::ai::RgbImage img{960, 64, std::vector<std::uint8_t>(960 * 64 * 3, 255)};
  const std::uint8_t colours[3][3] = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}};
  for (int word = 0; word < 6; ++word)
    for (int letter = 0; letter < 4; ++letter) {
      const auto* c = colours[(word + letter) % 3];
      const std::uint32_t x0 = 40 + word * 150 + letter * 24;
      for (std::uint32_t y = 20; y < 44; ++y)
        for (std::uint32_t x = x0; x < x0 + 24; ++x) std::copy(c, c + 3, &img.pixels[(std::size_t(y) * 960 + x) * 3]);
    }
  return img;
}

// Preparation is excluded from the overhead (its own figure is
// `ai_models prepare`).
using Prep = std::function<void()>;

int runners(const std::string& library, const std::string& app_data, int threads, int runs, const std::string& record_dir) {
  using namespace lumora::ai;
  using namespace lumora::ai::experts;
  auto rt = OrtRuntime::load(library, {std::nullopt, false});
  if (!rt) {
    std::fprintf(stderr, "%s\n", rt.error().c_str());
    return 1;
  }
  tap::install(**rt);
  const std::filesystem::path models = std::filesystem::path(app_data) / "models";
  // One session opened and dropped first, as the node side does, so the
  // environment's first-use cost lands in neither expert.
  { auto warm = create_session_with(**rt, models / "ocr" / "det.onnx", threads); }
  tap::blob = std::fopen((record_dir + "/calls.bin").c_str(), "wb");
  struct Loaded {
    const char* name;
    std::unique_ptr<Expert> expert;
    long rss_kib;
    long trimmed_kib;  // once the heap's free pages went back, as the resident pool does after a load
    long anon_kib, file_kib;  // the trimmed growth split: heap and stacks, pages of mapped files
  };
  std::vector<Loaded> loaded;
  auto load = [&](const char* name, auto loader, const char* folder) {
    tap::phase = std::string(name) + ":load";
    const long before = rss_kib(), anon = status_kib("RssAnon"), file = status_kib("RssFile");
    auto e = loader(**rt, models / folder, threads);
    if (!e) {
      std::fprintf(stderr, "%s: %s\n", name, e.error().c_str());
      std::exit(1);
    }
    const long after = rss_kib();
    ::malloc_trim(0);
    loaded.push_back({name, std::move(*e), after - before, rss_kib() - before, status_kib("RssAnon") - anon,
                      status_kib("RssFile") - file});
  };
  load("tagger", load_wd_tagger, "tagger-art");
  load("embedding", load_clip_expert, "embeddings");
  load("ocr", load_ocr_expert, "ocr");
  load("caption", load_caption_expert, "captions");
  for (const auto& l : loaded)
    std::printf("rss after load, %s: +%ld KiB (+%ld KiB after malloc_trim: anonymous +%ld, file-backed +%ld)\n",
                l.name, l.rss_kib, l.trimmed_kib, l.anon_kib, l.file_kib);

  const RgbImage tagger_in = pattern_image(448, 448), clip_in = pattern_image(384, 384), cap_in = pattern_image(768, 768);
  const RgbImage stripe = ocr_stripe();
  const RgbImage* inputs[] = {&tagger_in, &clip_in, &stripe, &cap_in};
  // The preparation before a runner's first tensor is timed inside the
  // call (see tap::tensor); OCR prepares each word's crop later, between
  // its Run calls, so that part is timed alone with the same calls.
  auto planar = [](const std::vector<std::uint8_t>& rgb, std::size_t pixels, const Triple& mean, const Triple& sd) {
    return planar_over_255(rgb.data(), pixels, mean, sd);
  };
  std::vector<TextBox> ocr_boxes;
  const Prep word_crops = [&] {
    for (const auto& b : ocr_boxes) {
      RgbImage crop{b.width, b.height, std::vector<std::uint8_t>(std::size_t(b.width) * b.height * 3)};
      for (std::uint32_t y = 0; y < b.height; ++y) {
        const auto* src = &stripe.pixels[((std::size_t(b.y) + y) * stripe.width + b.x) * 3];
        std::copy(src, src + std::size_t(b.width) * 3, &crop.pixels[std::size_t(y) * b.width * 3]);
      }
      const std::uint32_t rw = ocr_recognition_width(b.width, b.height);
      (void)planar(stretched_picture(crop, rw, OCR_REC_HEIGHT, true), std::size_t(rw) * OCR_REC_HEIGHT,
                   {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f});
    }
  };
  {
    // The detector's boxes for the stripe, for the OCR preparation above.
    auto det = create_session_with(**rt, models / "ocr" / "det.onnx", 1);
    const auto t = planar(stripe.pixels, std::size_t(stripe.width) * stripe.height, {0.485f, 0.456f, 0.406f},
                          {0.229f, 0.224f, 0.225f});
    auto out = det->run({{det->input_names()[0], ort::ELEMENT_FLOAT, {1, 3, 64, 960}, t.data(), t.size() * 4}});
    auto map = extract_f32_values(*out, out->at(0));
    ocr_boxes = find_text_boxes(*map, 960, 64);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      const auto t0 = Clock::now();
      const auto boxes = find_text_boxes(*map, 960, 64);
      times.push_back(seconds_since(t0));
      if (boxes.size() != ocr_boxes.size()) return 1;
    }
    std::printf("ocr text regions alone (960 x 64 map): %.4f ms\n", median(times) * 1e3);
  }
  std::printf("ocr: %zu words on the stripe\n", ocr_boxes.size());

  for (std::size_t k = 0; k < loaded.size(); ++k) {
    auto& l = loaded[k];
    std::vector<double> prep_times, over, bare, total, after;
    for (int i = 0; i < runs + 3; ++i) {
      double later_prep = 0;
      if (k == 2) {
        const auto pt = Clock::now();
        word_crops();
        later_prep = seconds_since(pt);
      }
      const bool last = i == runs + 2;
      tap::phase = std::string(l.name) + ":run";
      FILE* keep = tap::blob;
      if (!last) tap::blob = nullptr;
      tap::run_seconds = 0;
      tap::before_first_tensor = -1;
      const auto t = tap::mark = Clock::now();
      auto out = l.expert->run(*inputs[k]);
      const auto end = Clock::now();
      const double all = std::chrono::duration<double>(end - t).count();
      const double prep = tap::before_first_tensor + later_prep;
      const double tail = std::chrono::duration<double>(end - tap::last_run_end).count();
      tap::blob = keep;
      if (!out) {
        std::fprintf(stderr, "%s: %s\n", l.name, out.error().c_str());
        return 1;
      }
      if (i == 0 && out->ocrText) std::printf("ocr read: %s\n", out->ocrText->c_str());
      if (i < 3) continue;
      prep_times.push_back(prep);
      total.push_back(all), bare.push_back(tap::run_seconds), over.push_back(all - tap::run_seconds - prep);
      after.push_back(tail);
    }
    std::printf(
        "%s per image: call %.3f ms, bare Run %.3f ms, preparation %.3f ms, overhead %.4f ms, of which after the last "
        "Run %.4f ms (medians of %d)\n",
        l.name, median(total) * 1e3, median(bare) * 1e3, median(prep_times) * 1e3, median(over) * 1e3,
        median(after) * 1e3, runs);
  }

  {
    // The tagger's label selection alone, every label over its threshold.
    const auto& labels = dynamic_cast<WdTagger&>(*loaded[0].expert).labels();
    std::vector<float> logits(labels.size());
    for (std::size_t i = 0; i < logits.size(); ++i) logits[i] = 2.0f + float(i % 97) / 97.0f;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      const auto t = Clock::now();
      auto tags = wd_tags_from_logits(labels, logits);
      times.push_back(seconds_since(t));
      if (tags.empty()) return 1;
    }
    std::printf("tagger label selection alone (%zu labels): %.4f ms\n", labels.size(), median(times) * 1e3);
  }

  // Caption decoding alone: 32 greedy steps over the encoder's states.
  auto* cap = dynamic_cast<CaptionExpert*>(loaded[3].expert.get());
  auto prompt = cap->embed_tokens(cap->prompt_ids());
  FloatArray hidden{{1, prompt->shape[1] + 1, prompt->shape[2]}, std::vector<float>(std::size_t(prompt->shape[2]), 0.25f)};
  hidden.values.insert(hidden.values.end(), prompt->values.begin(), prompt->values.end());
  std::vector<double> step_over, step_bare;
  std::size_t steps = 0;
  for (int i = 0; i < runs + 3; ++i) {
    const bool last = i == runs + 2;
    tap::phase = "decode:run";
    FILE* keep = tap::blob;
    if (!last) tap::blob = nullptr;
    tap::run_seconds = 0;
    const auto t = Clock::now();
    auto ids = cap->greedy_decode(hidden);
    const double all = seconds_since(t);
    tap::blob = keep;
    if (!ids) {
      std::fprintf(stderr, "decode: %s\n", ids.error().c_str());
      return 1;
    }
    steps = ids->size() + (ids->size() < 32 ? 1 : 0);
    if (i < 3) continue;
    step_over.push_back((all - tap::run_seconds) / double(steps));
    step_bare.push_back(tap::run_seconds / double(steps));
  }
  std::printf("decode: %zu steps; per step: bare Run %.4f ms (embedding + decoder), overhead %.4f ms (median of %d)\n",
              steps, median(step_bare) * 1e3, median(step_over) * 1e3, runs);
  std::fclose(tap::blob);
  tap::blob = nullptr;
  std::ofstream(record_dir + "/calls.json") << "[\n" << tap::manifest << "\n]\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "download") return download(argv[2], argv[3], argv[4]);
  if (argc >= 6 && std::string(argv[1]) == "infer") return infer(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  if (argc >= 7 && std::string(argv[1]) == "runners")
    return runners(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), argv[6]);
  if (argc >= 5 && std::string(argv[1]) == "prepare") return prepare(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  std::fprintf(stderr,
               "usage: ai_models download <base> <sha256> <dir> | infer <lib> <model> <threads> <runs> | prepare "
               "<dir> <images> <threads> | runners <lib> <app data> <threads> <runs> <record dir>\n");
  return 2;
}
