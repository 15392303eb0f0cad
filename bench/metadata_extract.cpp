// Embedded-metadata extraction speed on 12-MP JPEGs carrying EXIF, XMP and
// IPTC, against `exiv2 -pa FILE...` (one process for all files) on the same
// files in the same run. Warm cache: every file is read once before timing.
//
//   metadata_extract gen DIR [COUNT]   writes COUNT (10000) files into DIR
//   metadata_extract run DIR           measures, one thread each
//
// The files share one encoded image body (libturbojpeg, 4000x3000, q90);
// their metadata segments differ per file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <turbojpeg.h>

#include "metadata/extractor.hpp"

extern char** environ;

namespace {

using ByteVec = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

void put16(ByteVec& o, unsigned v) { o.push_back(std::uint8_t(v >> 8)); o.push_back(std::uint8_t(v)); }
void put32(ByteVec& o, std::uint32_t v) { put16(o, v >> 16); put16(o, v & 0xFFFF); }
// Byte-wise appends: GCC 12 at -O3 warns falsely on range inserts into small vectors.
void append(ByteVec& o, std::string_view s) {
  for (char c : s) o.push_back(static_cast<std::uint8_t>(c));
}
void append(ByteVec& o, const ByteVec& b) {
  for (std::uint8_t c : b) o.push_back(c);
}

// The length field counts its own two bytes but not the marker, hence the + 2: a payload of 100
// bytes is announced as 102. The field is 16 bits wide, so callers must keep a payload at or below
// 65,533 bytes.
ByteVec segment(std::uint8_t marker, const ByteVec& payload) {
  ByteVec o{0xFF, marker};
  put16(o, unsigned(payload.size() + 2));
  append(o, payload);
  return o;
}

// Big-endian TIFF with Orientation, ImageDescription, Make, Model, Artist.
ByteVec exif_segment(int i) {
  struct E { std::uint16_t tag, type; std::string text; std::uint16_t v; };
  // TIFF wants the entries of a directory in ascending tag order, so a new one has to go in at its
  // sorted place.
  const std::vector<E> entries = {{0x010E, 2, "Harbour at dawn, frame " + std::to_string(i), 0},
                                  {0x010F, 2, "Camera Maker", 0}, {0x0110, 2, "Model 12", 0},
                                  {0x0112, 3, "", 1}, {0x013B, 2, "Jane Roe", 0}};
  ByteVec t;
  append(t, std::string_view("MM\0\x2a", 4));
  put32(t, 8);
  put16(t, unsigned(entries.size()));
  // Offset of the first byte after the directory, where the tail will be appended: 8 header + 2
  // count + 5 * 12 entries + 4 next-directory link = 74. It must stay in step with what is written
  // to t below, or the text offsets point to the wrong place.
  std::uint32_t data = std::uint32_t(8 + 2 + entries.size() * 12 + 4);
  ByteVec tail;
  for (const auto& e : entries) {
    put16(t, e.tag);
    put16(t, e.type);
    if (e.type == 3) {
      // A value of up to four bytes sits in the entry itself, left-aligned, so the number comes
      // first and two zero bytes fill the field.
      put32(t, 1);
      put16(t, e.v);
      put16(t, 0);
    } else {
      // The count includes the NUL. Text is stored by offset here, which TIFF expects for values
      // over four bytes, so each text in the table needs at least four characters. For frame 0 the
      // description takes 25 bytes at offset 74, padded to 26, which puts Make at 100.
      put32(t, std::uint32_t(e.text.size() + 1));
      put32(t, data + std::uint32_t(tail.size()));
      append(tail, e.text);
      tail.push_back(0);
      if (tail.size() & 1) tail.push_back(0);
    }
  }
  put32(t, 0);
  append(t, tail);
  ByteVec p;
  append(p, std::string_view("Exif\0\0", 6));
  append(p, t);
  return segment(0xE1, p);
}

// Values derived from i make the packets differ: i = 7 gives Rating 3, Archive box 7 and
// DocumentID xmp.did:1000007.
ByteVec xmp_segment(int i) {
  std::string x =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      " <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
      " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\""
      " xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\""
      " xmp:Rating=\"" + std::to_string(1 + i % 5) + "\" xmp:CreatorTool=\"Editor 7.1\""
      " photoshop:Source=\"Archive box " + std::to_string(i % 97) + "\" xmpMM:DocumentID=\"xmp.did:" +
      std::to_string(1000000 + i) + "\">\n"
      "  <dc:subject><rdf:Bag><rdf:li>harbour</rdf:li><rdf:li>boats</rdf:li><rdf:li>dawn</rdf:li>"
      "<rdf:li>frame " + std::to_string(i) + "</rdf:li></rdf:Bag></dc:subject>\n"
      "  <lr:hierarchicalSubject><rdf:Bag><rdf:li>Places|Europe|Harbour</rdf:li>"
      "<rdf:li>Subjects|Boats</rdf:li></rdf:Bag></lr:hierarchicalSubject>\n"
      "  <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Boats in the harbour at dawn</rdf:li>"
      "</rdf:Alt></dc:description>\n"
      "  <dc:creator><rdf:Seq><rdf:li>Jane Roe</rdf:li></rdf:Seq></dc:creator>\n"
      " </rdf:Description>\n</rdf:RDF></x:xmpmeta>\n";
  x += std::string(2048, ' ');  // the usual padding
  x += "\n<?xpacket end=\"w\"?>";
  ByteVec p;
  append(p, "http://ns.adobe.com/xap/1.0/");
  // The NUL ends the namespace string. XMP shares marker 0xE1 with Exif, so a reader tells the two
  // apart by this prefix.
  p.push_back(0);
  append(p, x);
  return segment(0xE1, p);
}

ByteVec iptc_segment(int i) {
  ByteVec iim;
  // One IIM dataset: the 0x1C tag marker, record, dataset number, 16-bit length, then the value.
  // The top bit of the length announces an extended form, so values must stay below 32,768 bytes.
  auto ds = [&](std::uint8_t rec, std::uint8_t set, const std::string& v) {
    iim.push_back(0x1C);
    iim.push_back(rec);
    iim.push_back(set);
    put16(iim, unsigned(v.size()));
    append(iim, v);
  };
  ds(1, 90, "\x1b%G");
  ds(2, 0, std::string("\0\4", 2));
  for (const char* k : {"harbour", "boats", "dawn", "sea"}) ds(2, 25, k);
  ds(2, 25, "frame " + std::to_string(i));
  ds(2, 120, "Boats in the harbour at dawn");
  ByteVec p;
  append(p, std::string_view("Photoshop 3.0\0", 14));
  append(p, "8BIM");
  put16(p, 0x0404);
  // An empty Pascal-style resource name: a zero length byte, and one more zero to make the name
  // field even.
  p.push_back(0);
  p.push_back(0);
  put32(p, std::uint32_t(iim.size()));
  append(p, iim);
  // The padding byte is not part of the size written above, which gives the real length.
  if (iim.size() & 1) p.push_back(0);
  return segment(0xED, p);
}

ByteVec encode_body() {
  const int w = 4000, h = 3000;
  std::vector<unsigned char> px(std::size_t(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &px[(std::size_t(y) * w + x) * 3];
      const double v = std::sin(x * 0.013) * std::cos(y * 0.017) + std::sin((x + y) * 0.05) * 0.3;
      const unsigned n = ((x / 7 + y / 5) & 3);  // a little texture
      p[0] = static_cast<unsigned char>(std::clamp(128 + v * 90 + n, 0.0, 255.0));
      p[1] = static_cast<unsigned char>(std::clamp(110 + v * 60 + double((x >> 5) % 16), 0.0, 255.0));
      p[2] = static_cast<unsigned char>(std::clamp(double(90 + (y * 100) / h + int(n)), 0.0, 255.0));
    }
  }
  tjhandle tj = tjInitCompress();
  // A null buffer with flags 0 makes tjCompress2 allocate the output itself, so it has to go back
  // through tjFree once body holds a copy.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (tjCompress2(tj, px.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0) != 0) {
    std::fprintf(stderr, "encode failed: %s\n", tjGetErrorStr2(tj));
    std::exit(1);
  }
  ByteVec body(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return body;
}

int gen(const fs::path& dir, int count) {
  fs::create_directories(dir);
  const ByteVec body = encode_body();
  // Keep SOI and the JFIF APP0; the metadata goes right after them.
  const std::size_t app0_end = 4 + ((std::size_t(body[4]) << 8) | body[5]);
  for (int i = 0; i < count; ++i) {
    // app0_end is 4 plus the segment length in bytes 4 and 5, since SOI and the APP0 marker take
    // two bytes each and the length counts itself. A length of 16 gives 20.
    ByteVec f(body.begin(), body.begin() + std::ptrdiff_t(app0_end));
    for (const ByteVec& s : {exif_segment(i), xmp_segment(i), iptc_segment(i)}) append(f, s);
    f.insert(f.end(), body.begin() + std::ptrdiff_t(app0_end), body.end());
    char name[32];
    std::snprintf(name, sizeof name, "img%05d.jpg", i);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  }
  std::printf("wrote %d files of %zu bytes into %s\n", count, body.size(), dir.c_str());
  return 0;
}

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int run(const fs::path& dir) {
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".jpg") files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) return 1;
  // Warm the cache with the whole of every file.
  std::vector<char> buf(1 << 20);
  std::uint64_t total = 0;
  for (const auto& f : files) {
    int fd = ::open(f.c_str(), O_RDONLY);
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) total += std::uint64_t(n);
    ::close(fd);
  }

  std::size_t tags = 0;
  double lumora_best = 1e9;
  for (int round = 0; round < 3; ++round) {
    const double t0 = now_s();
    for (const auto& f : files) {
      auto r = lumora::metadata::extract_metadata_from_path(f);
      // The generated files all carry a rating and a creator, so a run that failed or skipped the
      // metadata stops here instead of passing as a fast time.
      if (!r || r->flatTags.empty() || !r->rating || !r->creator) {
        std::fprintf(stderr, "unexpected result for %s\n", f.c_str());
        return 1;
      }
      tags += r->flatTags.size();
    }
    lumora_best = std::min(lumora_best, now_s() - t0);
  }

  std::vector<std::string> args = {"/usr/bin/exiv2", "-pa"};
  args.insert(args.end(), files.begin(), files.end());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not be changed or go out of scope before
  // the last spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  double exiv2_best = 1e9;
  for (int round = 0; round < 3; ++round) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The clock covers process start, all files and exit. posix_spawn takes argv[0] as a path
    // without searching PATH. All file names travel on one command line, so a directory beyond the
    // system's argument limit makes the spawn fail.
    const double t0 = now_s();
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
      std::fprintf(stderr, "cannot start exiv2\n");
      return 1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    exiv2_best = std::min(exiv2_best, now_s() - t0);
    posix_spawn_file_actions_destroy(&fa);
  }
  const double n = double(files.size());
  // tags was summed over all three rounds, so a third of it is the count for one pass.
  std::printf("files: %zu, %.1f MB in all, flat tags read: %zu\n", files.size(), double(total) / 1e6, tags / 3);
  std::printf("lumora extract_metadata_from_path: %.3f s, %.0f files/s (best of 3)\n", lumora_best, n / lumora_best);
  std::printf("exiv2 -pa FILE... (one process):  %.3f s, %.0f files/s (best of 3)\n", exiv2_best, n / exiv2_best);
  std::printf("ratio: %.1fx\n", exiv2_best / lumora_best);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "gen") return gen(argv[2], argc >= 4 ? std::atoi(argv[3]) : 10000);
  if (argc >= 3 && std::string(argv[1]) == "run") return run(argv[2]);
  std::fprintf(stderr, "usage: %s gen DIR [COUNT] | run DIR\n", argv[0]);
  return 2;
}
