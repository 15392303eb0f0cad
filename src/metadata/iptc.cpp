// IPTC keyword reader. Lengths are checked against the remaining bytes before
// every step, in 64-bit arithmetic.
#include "metadata/iptc.hpp"

#include <cstring>
#include <optional>
#include <string_view>

#include "base/log.hpp"
#include "metadata/text.hpp"

namespace lumora::metadata {

namespace {

constexpr std::string_view IPTC_TARGET = "lumora_lib::metadata::iptc";

// The data of the first 0x0404 resource block of an APP13 payload.
std::optional<Bytes> iim_stream(Bytes payload) {
  const void* nul = std::memchr(payload.data(), 0, payload.size());
  if (!nul) return std::nullopt;
  const std::size_t id_len = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - payload.data());
  if (std::string_view(reinterpret_cast<const char*>(payload.data()), id_len) != "Photoshop 3.0") return std::nullopt;
  const Bytes area = payload.subspan(id_len + 1);
  const std::uint64_t len = area.size();
  if (len < 12) return std::nullopt;
  std::uint64_t off = 0;
  while (true) {
    if (len - off < 4 || std::memcmp(area.data() + off, "8BIM", 4) != 0) return std::nullopt;
    if (len - off < 7) return std::nullopt;
    const std::uint32_t id = (std::uint32_t{area[off + 4]} << 8) | area[off + 5];
    const std::uint64_t name_len = area[off + 6];
    const std::uint64_t size_at = off + 7 + name_len + (name_len % 2 == 0 ? 1 : 0);
    if (size_at > len || len - size_at < 4) return std::nullopt;
    const std::uint64_t size = (std::uint64_t{area[size_at]} << 24) | (std::uint64_t{area[size_at + 1]} << 16) |
                               (std::uint64_t{area[size_at + 2]} << 8) | area[size_at + 3];
    const std::uint64_t data_at = size_at + 4;
    if (size > len - data_at) return std::nullopt;
    if (id == 0x0404) return area.subspan(data_at, size);
    off = data_at + size;
    off += off & 1;
    if (off > len || len - off < 12) return std::nullopt;
  }
}

// Calls f(record, dataset, value) for each data set that fits, stepping over
// stray bytes; stops at the first one that does not fit or when f says so.
template <class F>
void walk_datasets(Bytes s, F&& f) {
  const std::uint64_t len = s.size();
  std::uint64_t pos = 0;
  while (len - pos >= 5) {
    if (s[pos] != 0x1C) {
      ++pos;
      continue;
    }
    const std::uint8_t record = s[pos + 1], dataset = s[pos + 2];
    const std::uint64_t n = (std::uint64_t{s[pos + 3]} << 8) | s[pos + 4];
    // An extended length (high bit) reads as a huge length and ends the walk.
    if (n > len - pos - 5) return;
    if (!f(record, dataset, s.subspan(pos + 5, n))) return;
    pos += 5 + n;
  }
}

void check_charset(Bytes stream) {
  walk_datasets(stream, [](std::uint8_t record, std::uint8_t dataset, Bytes value) {
    if (record != 1 || dataset != 90) return true;
    bool utf8 = false;
    for (std::size_t i = 0; i + 3 <= value.size(); ++i) {
      if (value[i] == 0x1B && value[i + 1] == 0x25 && value[i + 2] == 0x47) utf8 = true;
    }
    if (!utf8 && !value.empty()) {
      std::string list = "[";
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i) list += ", ";
        list += std::to_string(value[i]);
      }
      list += "]";
      log::warn(IPTC_TARGET, "[iptc] unrecognized CodedCharacterSet bytes: {} — decoding as UTF-8 lossy", list);
    }
    return false;
  });
}

}  // namespace

std::vector<std::string> parse_iptc_keywords(const std::vector<JpegSegment>& segments) {
  std::vector<std::string> out;
  for (const auto& seg : segments) {
    if (seg.marker != 0xED) continue;
    const auto stream = iim_stream(seg.payload);
    if (!stream) continue;
    check_charset(*stream);
    walk_datasets(*stream, [&](std::uint8_t record, std::uint8_t dataset, Bytes value) {
      if (record == 2 && dataset == 25) {
        const std::string text = decode_utf8_lossy(
            std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
        const std::string_view t = trim_unicode_ws(text);
        if (!t.empty()) out.emplace_back(t);
      }
      return true;
    });
  }
  return out;
}

}  // namespace lumora::metadata
