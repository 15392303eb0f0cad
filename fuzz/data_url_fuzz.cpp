// Data-URL decoding on any bytes after "data:", with a small size cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "files/download.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url = "data:" + std::string(reinterpret_cast<const char*>(data), size);
  auto r = lumora::files::decode_data_url(url, 4096);
  if (r && r->bytes.size() > 4096) std::abort();
  return 0;
}
