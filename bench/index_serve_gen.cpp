// Trees of JPEGs for bench/index_serve.sh:
//   index_serve_gen camera <dir> <count> [distinct]   4000x3000 q90 JPEGs
//       with EXIF, XMP and IPTC segments (`distinct` (40) files, the rest
//       hard links to them)
//   index_serve_gen huge <dir> <count> <huge>         `count` small JPEGs
//       and `huge` 20000x30000 ones, written a row at a time
#include <cstdio>
#include <jpeglib.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.hpp"

namespace fs = std::filesystem;
using lumora::bench::grainy_rgb;
using Bytes = std::vector<unsigned char>;

namespace {

// High byte first: 0x1234 gives 12 34. JPEG lengths, the MM byte order in the EXIF block and the
// IPTC lengths all need this order.
void put16(Bytes& b, unsigned v) { b.push_back(std::uint8_t(v >> 8)), b.push_back(std::uint8_t(v)); }
void put32(Bytes& b, std::uint32_t v) { put16(b, v >> 16), put16(b, v & 0xFFFF); }

// The length field counts its own two bytes but not the marker, so a 21-byte payload is stored as
// 23. It has 16 bits, so the payload may hold at most 65,533 bytes.
Bytes segment(unsigned char marker, const Bytes& payload) {
  Bytes s = {0xFF, marker};
  put16(s, unsigned(payload.size() + 2));
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

// EXIF: big-endian IFD0 with Make, Model and Orientation 1.
Bytes exif_segment() {
  Bytes p = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42};
  // Offsets in the block count from the first M, not from the Exif prefix; IFD0 starts right after
  // the 8-byte header.
  put32(p, 8);
  const std::string make = "Bench Camera Co.", model = "Model 4000";
  put16(p, 3);
  // Where the strings start: 8 for the header, 2 for the entry count, 3 entries of 12 and 4 for
  // the next-IFD offset make 50. A further entry changes both this sum and the count above.
  const std::uint32_t data = 8 + 2 + 3 * 12 + 4;
  // Each entry is tag, type, count, then value or offset. Strings are type 2 and count their
  // closing zero: Make takes 17 bytes at 50, so Model starts at 67.
  put16(p, 0x010F), put16(p, 2), put32(p, std::uint32_t(make.size() + 1)), put32(p, data);
  put16(p, 0x0110), put16(p, 2), put32(p, std::uint32_t(model.size() + 1)), put32(p, data + std::uint32_t(make.size() + 1));
  put16(p, 0x0112), put16(p, 3), put32(p, 1), put16(p, 1), put16(p, 0);
  put32(p, 0);
  p.insert(p.end(), make.begin(), make.end()), p.push_back(0);
  p.insert(p.end(), model.begin(), model.end()), p.push_back(0);
  return segment(0xE1, p);
}

// The index picks the values: 12 gives rating 3 and subject set-5, with ratings staying in 1 to 5.
Bytes xmp_segment(int i) {
  const std::string xml =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
      "xmp:Rating=\"" + std::to_string(i % 5 + 1) + "\"><dc:subject><rdf:Bag><rdf:li>bench</rdf:li><rdf:li>set-" +
      std::to_string(i % 7) + "</rdf:li></rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>";
  Bytes p;
  // EXIF and XMP share marker 0xE1; this zero-terminated name tells them apart.
  const std::string id = "http://ns.adobe.com/xap/1.0/";
  p.insert(p.end(), id.begin(), id.end()), p.push_back(0);
  p.insert(p.end(), xml.begin(), xml.end());
  return segment(0xE1, p);
}

// IPTC keywords in a Photoshop resource block.
Bytes iptc_segment(int i) {
  Bytes iptc;
  for (const std::string& kw : {std::string("bench"), "iptc-" + std::to_string(i % 3)}) {
    // 0x1C opens a dataset, 2 is the record and 25 the keyword field; a 16-bit length and the text
    // follow.
    iptc.insert(iptc.end(), {0x1C, 2, 25});
    put16(iptc, unsigned(kw.size()));
    iptc.insert(iptc.end(), kw.begin(), kw.end());
  }
  Bytes p;
  const std::string id = "Photoshop 3.0";
  p.insert(p.end(), id.begin(), id.end()), p.push_back(0);
  p.insert(p.end(), {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0});
  // The size leaves out the padding byte: the two keywords take 10 + 11 = 21 bytes, so 21 is
  // stored and one zero follows to make the data even.
  put32(p, std::uint32_t(iptc.size()));
  p.insert(p.end(), iptc.begin(), iptc.end());
  if (iptc.size() % 2) p.push_back(0);
  return segment(0xED, p);
}


void write_file(const fs::path& p, const Bytes& head, const unsigned char* rest, std::size_t n) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
  out.write(reinterpret_cast<const char*>(rest), std::streamsize(n));
}

// Names from distinct up repeat the first ones in turn: with 40 distinct, img00045 links to
// img00005. The sources must already be written, so camera calls this after joining its workers.
void link_up(const fs::path& dir, int distinct, int count) {
  for (int i = distinct; i < count; ++i) {
    char src[32], dst[32];
    std::snprintf(src, sizeof src, "img%05d.jpg", i % distinct);
    std::snprintf(dst, sizeof dst, "img%05d.jpg", i);
    std::error_code ec;
    fs::create_hard_link(dir / src, dir / dst, ec);
    if (ec) fs::copy_file(dir / src, dir / dst, fs::copy_options::overwrite_existing);
  }
}

int camera(const fs::path& dir, int count, int distinct) {
  fs::create_directories(dir);
  // At least one file is encoded, since link_up takes the index modulo distinct; 40 with a count
  // of 10 becomes 10.
  distinct = std::max(1, std::min(distinct, count));
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
    workers.emplace_back([&] {
      tjhandle tj = tjInitCompress();
      for (int i; (i = next.fetch_add(1)) < distinct;) {
        const auto px = grainy_rgb(4000, 3000, std::uint32_t(i + 1));
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        if (tjCompress2(tj, px.data(), 4000, 0, 3000, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0) != 0) std::exit(1);
        // The metadata goes right after a start marker written here, ahead of the encoder's own
        // segments; the encoder's marker is skipped below so that the file has just one.
        Bytes head = {0xFF, 0xD8};
        for (const Bytes& s : {exif_segment(), xmp_segment(i), iptc_segment(i)}) head.insert(head.end(), s.begin(), s.end());
        char name[32];
        std::snprintf(name, sizeof name, "img%05d.jpg", i);
        write_file(dir / name, head, jpeg + 2, size - 2);  // past the encoder's SOI
        tjFree(jpeg);
      }
      tjDestroy(tj);
    });
  for (auto& w : workers) w.join();
  link_up(dir, distinct, count);
  std::printf("%d camera JPEGs (%d distinct) in %s\n", count, distinct, dir.c_str());
  return 0;
}

// A flat-grey baseline JPEG of w x h, one row in memory at a time.
void write_large(const fs::path& p, unsigned w, unsigned h) {
  std::FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) std::exit(1);
  jpeg_compress_struct c{};
  jpeg_error_mgr e{};
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  // jpeg_set_defaults derives its settings from in_color_space, so the input fields must be filled
  // in first.
  c.image_width = w, c.image_height = h, c.input_components = 3, c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 75, TRUE);
  jpeg_start_compress(&c, TRUE);
  // 60,000 bytes for a width of 20,000, where the whole 20000x30000 picture would take 1.8 GB. The
  // same row is passed each time while the library advances next_scanline.
  std::vector<unsigned char> row(std::size_t(w) * 3, 128);
  while (c.next_scanline < h) {
    JSAMPROW r[1] = {row.data()};
    jpeg_write_scanlines(&c, r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

int huge(const fs::path& dir, int count, int large) {
  camera(dir, count, 40);
  // Encoded once, then copied as separate files rather than hard links.
  if (large > 0) write_large(dir / "huge00000.jpg", 20000, 30000);
  for (int i = 1; i < large; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "huge%05d.jpg", i);
    fs::copy_file(dir / "huge00000.jpg", dir / name, fs::copy_options::overwrite_existing);
  }
  std::printf("and %d JPEGs of 20000x30000\n", large);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc >= 4 && mode == "camera") return camera(argv[2], std::atoi(argv[3]), argc > 4 ? std::atoi(argv[4]) : 40);
  if (argc == 5 && mode == "huge") return huge(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  std::fprintf(stderr, "usage: index_serve_gen camera <dir> <count> [distinct] | huge <dir> <count> <huge>\n");
  return 2;
}
