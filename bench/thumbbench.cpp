// Thumbnail throughput: the full work item (read, decode, resize, WebP q75,
// phash and colour features) over a warm corpus, on K threads.
//
//   thumbbench generate <dir> [jpegs]   write the corpus (4000x3000 q90 JPEGs,
//                                        plus PNG, HEIC and GIF samples)
//   thumbbench run <dir> <threads> [ext [results.jsonl]]
//                                        process every file (or only *.ext);
//                                        with a results file, one line per
//                                        file: its result and thumbnail bytes
//   thumbbench rawscan                   time the RAW preview search over 30 MiB
//                                        of start markers and frame headers
//                                        that never end
//
// Prints images per second, p50/p95 per image and peak RSS.
#include <libheif/heif.h>
#include <png.h>
#include <sys/resource.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "thumbnail/encoders.hpp"
#include "thumbnail/raw_preview.hpp"
#include "thumbnail/work_item.hpp"

namespace fs = std::filesystem;
using namespace lumora::thumbnail;

namespace {

// Smooth value noise over a few octaves plus grain: compresses like a photo.
Raster photo_like(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  // The seed fixes the lattice, so the same seed gives the same picture. The grain also depends on
  // the standard library's distribution, so bytes can differ between library implementations.
  std::mt19937 rng(seed);
  const int G = 64;
  // A lattice of 65 by 65 random points with three channels; pixels are blended from the four
  // points around them.
  std::vector<float> grid(std::size_t(G + 1) * (G + 1) * 3);
  for (auto& v : grid) v = float(rng() % 256);
  Raster r;
  r.width = w;
  r.height = h;
  r.layout = PixelLayout::Rgb8;
  r.data.resize(std::size_t(w) * h * 3);
  std::uniform_int_distribution<int> grain(-12, 12);
  for (std::uint32_t y = 0; y < h; ++y) {
    // Scaling by G - 1 keeps y0 at 62 or less, so the lookup of y0 + 1 stays inside the lattice.
    // The same holds for x: at width 4000, pixel 1000 maps to 15.75, which is a quarter of point
    // 15 and three quarters of point 16.
    const float gy = float(y) / h * (G - 1);
    const int y0 = int(gy);
    const float fy = gy - y0;
    for (std::uint32_t x = 0; x < w; ++x) {
      const float gx = float(x) / w * (G - 1);
      const int x0 = int(gx);
      const float fx = gx - x0;
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int xx, int yy) { return grid[(std::size_t(yy) * (G + 1) + xx) * 3 + c]; };
        const float v = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                        (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
        // Grain can push a value outside the byte range, and the clamp stops it from wrapping: 255
        // + 12 would otherwise become 11.
        r.data[(std::size_t(y) * w + x) * 3 + c] = std::uint8_t(std::clamp(int(v) + grain(rng), 0, 255));
      }
    }
  }
  return r;
}

void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

std::vector<std::uint8_t> jpeg420(const Raster& img, int q) {
  tjhandle tj = tjInitCompress();
  // A null buffer lets TurboJPEG allocate the output itself, so it must be released with tjFree
  // after the copy. The pitch of 0 means tightly packed rows, as photo_like produces.
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, img.data.data(), int(img.width), 0, int(img.height), TJPF_RGB, &buf, &size, TJSAMP_420, q, 0);
  std::vector<std::uint8_t> out(buf, buf + size);
  tjFree(buf);
  tjDestroy(tj);
  return out;
}

// Write callback for libheif. The user pointer is the output vector of heic(), and each block is
// appended, so the result is complete however many calls deliver it.
heif_error heif_out(heif_context*, const void* d, size_t n, void* u) {
  auto* v = static_cast<std::vector<std::uint8_t>*>(u);
  v->insert(v->end(), static_cast<const std::uint8_t*>(d), static_cast<const std::uint8_t*>(d) + n);
  return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

std::vector<std::uint8_t> heic(const Raster& img) {
  heif_context* ctx = heif_context_alloc();
  heif_encoder* enc = nullptr;
  heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc);
  heif_encoder_set_lossy_quality(enc, 80);
  heif_image* im = nullptr;
  heif_image_create(int(img.width), int(img.height), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &im);
  heif_image_add_plane(im, heif_channel_interleaved, int(img.width), int(img.height), 8);
  int stride = 0;
  std::uint8_t* p = heif_image_get_plane(im, heif_channel_interleaved, &stride);
  // The plane's stride may be wider than width * 3, so rows are copied one at a time. At width
  // 2000 each row carries 6000 bytes, and any padding after them is skipped.
  for (std::uint32_t y = 0; y < img.height; ++y)
    std::memcpy(p + std::size_t(y) * stride, img.data.data() + std::size_t(y) * img.width * 3, img.width * 3);
  heif_context_encode_image(ctx, im, enc, nullptr, nullptr);
  std::vector<std::uint8_t> out;
  heif_writer w{1, heif_out};
  heif_context_write(ctx, &w, &out);
  heif_image_release(im);
  heif_encoder_release(enc);
  heif_context_free(ctx);
  return out;
}

// Fills in only what is absent, so a repeated call keeps existing files and a larger count adds
// just the new JPEGs. A smaller count removes nothing. Seeds come from the file index, so a
// deleted file is rebuilt with the same content settings.
int generate(const fs::path& dir, int jpegs) {
  fs::create_directories(dir);
  for (int i = 0; i < jpegs; ++i) {
    const fs::path p = dir / ("photo" + std::to_string(i) + ".jpg");
    if (fs::exists(p)) continue;
    write_bytes(p, jpeg420(photo_like(4000, 3000, std::uint32_t(i)), 90));
  }
  for (int i = 0; i < 4; ++i) {
    // One raster serves both the PNG and the HEIC of this index, so the two formats hold the same
    // picture.
    const Raster img = photo_like(2000, 1500, std::uint32_t(1000 + i));
    if (!fs::exists(dir / ("image" + std::to_string(i) + ".png"))) {
      png_image pi;
      // libpng's simplified API requires the structure to be zeroed before its fields are set.
      std::memset(&pi, 0, sizeof pi);
      pi.version = PNG_IMAGE_VERSION;
      pi.width = img.width;
      pi.height = img.height;
      pi.format = PNG_FORMAT_RGB;
      png_image_write_to_file(&pi, (dir / ("image" + std::to_string(i) + ".png")).c_str(), 0, img.data.data(), 0,
                              nullptr);
    }
    if (!fs::exists(dir / ("image" + std::to_string(i) + ".heic")))
      write_bytes(dir / ("image" + std::to_string(i) + ".heic"), heic(img));
  }
  for (int i = 0; i < 2; ++i) {
    const fs::path p = dir / ("anim" + std::to_string(i) + ".gif");
    if (fs::exists(p)) continue;
    std::vector<AnimationFrame> frames;
    for (int f = 0; f < 20; ++f) frames.push_back({to_rgba8(photo_like(480, 360, std::uint32_t(f + 50 * i))), 80});
    (void)write_animated_gif(p, frames);
  }
  std::printf("corpus ready in %s\n", dir.c_str());
  return 0;
}

// Warms the files, processes them on a pool of threads, then prints the figures. The optional
// extension is compared without its dot and is case sensitive.
int run(const fs::path& dir, int threads, const std::string& only, const std::string& results_path) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && (only.empty() || e.path().extension() == "." + only)) files.push_back(e.path());
  // Directory order is unspecified. Sorting ties each index, and so each item id and results line,
  // to the same file as long as the file set is unchanged.
  std::sort(files.begin(), files.end());
  // The process id keeps the output of simultaneous runs apart.
  const fs::path out = fs::temp_directory_path() / ("thumbbench-" + std::to_string(::getpid()));
  fs::create_directories(out);
  // Warm the page cache.
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<char> sink(1 << 20);
    while (in.read(sink.data(), std::streamsize(sink.size()))) {}
  }
  struct rusage before;
  getrusage(RUSAGE_SELF, &before);
  // Both vectors have their full size before the threads start. Each worker writes only the slots
  // it claimed, so they need no lock.
  std::vector<double> ms(files.size());
  std::vector<std::string> results(files.size());
  std::atomic<std::size_t> next{0}, failed{0};
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      // Each worker reuses its source buffer, as the indexing phase's pool does.
      std::vector<std::uint8_t> spare;
      // The buffer is moved out for the read, and the address of spare is passed to the processing
      // call so that it can come back. It belongs to one thread, so the exchange needs no lock.
      const SourceBufferSource reuse = [&] { return std::move(spare); };
      // fetch_add hands each index to exactly one worker. With 3 files and 2 threads, indices 0 to
      // 2 are processed, and 3 and 4 end the two loops.
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
        const auto s = std::chrono::steady_clock::now();
        ThumbnailWorkItem item;
        item.id = "bench" + std::to_string(i);
        item.path = files[i].string();
        const auto result = process_thumbnail_item(out, item, read_source_image(item, Stale{}, reuse), {}, &spare);
        if (result.status != "ok") ++failed;
        // This block lies inside the timed span, so asking for a results file adds its JSON and
        // file size work to the image times.
        if (!results_path.empty()) {
          auto j = thumbnail_result_json(result);
          std::error_code ec;
          // The error_code form reports a missing thumbnail as an error, recorded as 0 bytes. The
          // throwing form would end the whole process from inside a worker thread.
          const auto bytes = fs::file_size(thumbnail_path(out, item.id) / (item.id + ".webp"), ec);
          j["file"] = files[i].filename().string();
          j["thumbnailBytes"] = ec ? 0 : bytes;
          results[i] = j.dump();
        }
        ms[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s).count();
      }
    });
  // After the joins no worker can still write, so times and results may be read freely.
  for (auto& t : pool) t.join();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Sorting breaks the link between ms and files, which is harmless because the results lines
  // carry their own file names.
  std::sort(ms.begin(), ms.end());
  // The index is truncated: of 10 sorted times, p50 takes index 5 and p95 index 9. No files gives
  // 0.
  auto pct = [&](double p) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, std::size_t(p * double(ms.size())))]; };
  // RUSAGE_SELF sums the CPU of all threads, so the CPU seconds can exceed the wall time. Peak RSS
  // covers the process since its start and cannot be reduced to the processing alone.
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  auto cpu = [](const struct rusage& r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  };
  // The processing's CPU seconds, the warming read before it left out.
  std::printf("files %zu threads %d failed %zu: %.1f img/s, p50 %.1f ms, p95 %.1f ms, peak RSS %.1f MB, CPU %.2f s\n",
              files.size(), threads, failed.load(), double(files.size()) / secs, pct(0.50), pct(0.95),
              double(ru.ru_maxrss) / 1024.0, cpu(ru) - cpu(before));
  fs::remove_all(out);
  if (!results_path.empty()) {
    // Lines follow the sorted file order, not the order of completion, so two runs can be compared
    // line by line.
    std::ofstream r(results_path);
    for (const auto& line : results) r << line << "\n";
  }
  // One item with a status other than ok is enough for exit code 1; the figures and results are
  // written regardless.
  return failed ? 1 : 0;
}

// If every start marker scanned to the end of the data, the work would grow with the square of
// their number, which this input would show as a long time. Either outcome is printed and returns
// 0.
int rawscan() {
  // SOI, a valid SOF0 (500 x 500) and SOS, repeated, no EOI: every start
  // marker passes the frame check and then searches for an end.
  const std::vector<std::uint8_t> unit = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xF4, 0x01, 0xF4, 0x03, 1, 0x11,
                                          0,    2,    0x11, 1,    3,    0x11, 1,    0xFF, 0xDA, 0x00, 0x0C, 0x03, 1, 0,
                                          2,    0x11, 3,    0x11, 0,    0x3F, 0};
  // Holds whole 35-byte units only. With a cap of 30 MiB, 31457280 bytes, that makes 898779 units,
  // with 15 bytes left unused.
  std::vector<std::uint8_t> data;
  data.reserve(RAW_READ_CAP);
  while (data.size() + unit.size() <= RAW_READ_CAP) data.insert(data.end(), unit.begin(), unit.end());
  const auto t0 = std::chrono::steady_clock::now();
  auto r = extract_raw_preview(data);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("rawscan %zu bytes, %zu start markers: %s in %.1f ms\n", data.size(), data.size() / unit.size(),
              r ? "found" : r.error().c_str(), ms);
  return 0;
}

}  // namespace

// A thread count that does not parse becomes 0 and is raised to 1, since an empty pool would
// process nothing. Unmatched arguments print the usage and return 2, distinct from the 1 for
// failed items.
int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "generate") return generate(argv[2], argc >= 4 ? std::atoi(argv[3]) : 200);
  if (argc >= 2 && std::string(argv[1]) == "rawscan") return rawscan();
  if (argc >= 4 && std::string(argv[1]) == "run")
    return run(argv[2], std::max(1, std::atoi(argv[3])), argc >= 5 ? argv[4] : "", argc >= 6 ? argv[5] : "");
  std::fprintf(stderr, "usage: thumbbench generate <dir> [jpegs] | run <dir> <threads> [ext [results.jsonl]] | rawscan\n");
  return 2;
}
