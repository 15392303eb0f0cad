// Reading archives back in tests: an entry's bytes, gunzipped.
#pragma once
#include <zip.h>
#include <zlib.h>

#include <string>

#include "backup/ndjson.hpp"

namespace lumora::backup::test {

// Failures come back as marker strings, so a test comparing bytes shows what went wrong instead of
// crashing.
inline std::string entry_bytes(const ExportArchive& a, const std::string& name) {
  const zip_int64_t i = zip_name_locate(a.raw(), name.c_str(), 0);
  if (i < 0) return "<missing>";
  zip_file_t* f = zip_fopen_index(a.raw(), static_cast<zip_uint64_t>(i), 0);
  if (!f) return "<unopenable>";
  std::string out;
  char buf[65536];
  for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  zip_fclose(f);
  return out;
}

inline std::string gunzip(const std::string& gz) {
  z_stream z{};
  // 15 is the largest window and the added 16 makes zlib expect a gzip header and trailer, so a
  // raw zlib stream is refused.
  inflateInit2(&z, 16 + 15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  // Truncated input ends the loop too: with no progress possible inflate answers Z_BUF_ERROR,
  // which becomes the bad-gzip marker below.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "<bad gzip>";
}

// Answers 0xFFFF when the entry cannot be found.
inline std::uint16_t entry_method(const ExportArchive& a, const std::string& name) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(a.raw(), name.c_str(), 0, &st) != 0) return 0xFFFF;
  return st.comp_method;
}

}  // namespace lumora::backup::test
