// Screen-size renditions of images the webview cannot decode itself (TIFF,
// BMP variants, HDR and the other formats of the general decoder, HEIF and
// camera RAW when their proxy is missing): GET /rendition/<absolute path
// percent-encoded as one component>[?v=<version>] answers a JPEG whose long
// side is at most RENDITION_MAX_SIDE.
//
// Guarded like the original-file route: only paths the file scope admits as
// originals (the open workspace's folders and granted paths), resolved, and
// plain files only. Decoding stays under the decoders' own pixel cap, two at
// a time.
#pragma once
#include <cstdint>
#include <string>

#include "platform/app.hpp"
#include "platform/file_scope.hpp"
#include "platform/transport.hpp"

namespace lumora::thumbnail {

inline constexpr std::uint32_t RENDITION_MAX_SIDE = 2560;
inline constexpr int RENDITION_QUALITY = 85;

// Blocking. 403 outside the scope, 404 when there is no plain file, 304 when
// if_none_match equals the ETag, 415 "unsupported image" when no decoder
// knows the content, 422 with the decoder's text when it cannot be decoded
// (too large, truncated), else 200 with the JPEG.
platform::RawResponse serve_rendition(const platform::FileScope& scope, const std::string& path,
                                      const std::string& if_none_match);

// Registers "/rendition/" on the transport; the scope is the app's plug-in
// services' (403 until they exist).
void add_rendition_route(platform::Transport& transport, platform::App& app);

}  // namespace lumora::thumbnail
