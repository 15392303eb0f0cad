/*
 * Matches request paths exactly against the embedded table, one entry after another, and falls
 * back to the index page when none fits. An asset's bytes are then copied as stored or run through
 * the streaming brotli decoder.
 */
#include "platform/assets.hpp"

#include <brotli/decode.h>

namespace lumora::platform {

const EmbeddedAsset* find_asset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& a : embedded_assets())
    if (a.path == path) return &a;
  return nullptr;
}

const EmbeddedAsset* resolve_asset(std::string_view path) {
  if (const auto* a = find_asset(path)) return a;
  return find_asset("/index.html");
}

std::string asset_identity_bytes(const EmbeddedAsset& asset) {
  if (!asset.brotli) return std::string(reinterpret_cast<const char*>(asset.data), asset.size);
  std::string out;
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  const uint8_t* next_in = asset.data;
  size_t avail_in = asset.size;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buf[65536];
    uint8_t* next_out = buf;
    size_t avail_out = sizeof buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // avail_out is the unused part of the buffer: if it ends at 46,608, the decoder wrote 18,928
    // bytes and only those are appended.
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  return out;
}

}  // namespace lumora::platform
