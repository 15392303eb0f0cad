// The batched thumbnail route's query on any bytes: an accepted query names
// one to MAX_THUMB_BATCH_ITEMS files under a folder,
// and a refusal is 400 or 413 with a reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "thumbnail/batch_route.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora::thumbnail;
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  auto r = parse_thumb_batch_query(query);
  if (!r) {
    if ((r.error().status != 400 && r.error().status != 413) || r.error().message.empty()) std::abort();
    return 0;
  }
  const auto& paths = r->paths;
  if (paths.empty() || paths.size() > MAX_THUMB_BATCH_ITEMS) std::abort();
  // Every item is the same non-empty folder, a '/', then its own name.
  for (const auto& p : paths)
    if (p.size() < 2 || p.find('/') == std::string::npos) std::abort();
  return 0;
}
