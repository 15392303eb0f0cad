// The built interface, embedded in the executable at build time. Files are
// stored brotli-compressed where that made them smaller.
#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace lumora::platform {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-3f2a.js"
  std::string_view mime;
  const unsigned char* data;
  std::size_t size;
  bool brotli;             // data is brotli-compressed
  std::string_view etag;   // content hash, quoted
};

// Defined by the generated asset index.
std::span<const EmbeddedAsset> embedded_assets();

// The asset at a request path; "/" is "/index.html". nullptr when absent.
const EmbeddedAsset* find_asset(std::string_view path);
// The asset to serve for a request path: the file, or index.html for paths
// that name no file (client-side routes). nullptr only without an index.html.
const EmbeddedAsset* resolve_asset(std::string_view path);

// The stored bytes as the client can take them.
std::string asset_identity_bytes(const EmbeddedAsset& asset);

}  // namespace lumora::platform
