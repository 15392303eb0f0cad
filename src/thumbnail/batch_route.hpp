// The batched thumbnail route beside "/thumb/": GET /thumbs?d=<folder>&f=<file>
// [&f=<file>...] answers many thumbnails in one response, so a page that
// draws a thousand of them is not bound by its browser's cost per request.
// Each item is the file d + "/" + f, percent-decoded, served exactly as
// "/thumb/" serves it (the same refusals, the same folders).
//
// The answer (200, application/octet-stream, never cached): a four-byte
// big-endian length N, N bytes of JSON {"items":[{"status":200,"type":...,
// "length":L}|{"status":S}, ...]} in request order, then the bytes of every
// item answered 200, in order. An item past the answer's byte cap is 413 and
// can be asked for alone; the others are unaffected.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/transport.hpp"

namespace lumora::thumbnail {

inline constexpr std::size_t MAX_THUMB_BATCH_ITEMS = 64;
inline constexpr std::uint64_t MAX_THUMB_BATCH_BYTES = 8ull << 20;

struct ThumbBatchRequest {
  std::vector<std::string> paths;  // decoded; invalid UTF-8 replaced by U+FFFD
};

struct ThumbBatchRefusal {
  int status = 400;
  std::string message;
};

// The query without "?". 400 without a folder, with two, or without files;
// 413 for more than MAX_THUMB_BATCH_ITEMS files. Other parameters are ignored.
Result<ThumbBatchRequest, ThumbBatchRefusal> parse_thumb_batch_query(std::string_view query);

struct ThumbBatchItem {
  int status = 200;
  std::string type;  // for 200
  std::string body;  // for 200
};

// Blocking. Serves each path as serve_thumbnail_file does, stopping each
// file at the bytes left under max_bytes (413 past them).
std::vector<ThumbBatchItem> serve_thumbnail_batch(const std::vector<std::string>& paths,
                                                  std::uint64_t max_bytes = MAX_THUMB_BATCH_BYTES);

// The wire form described above.
std::string encode_thumb_batch(const std::vector<ThumbBatchItem>& items);

// The handler for Transport::add_get_route("/thumbs", ...): one request
// permit of "/thumb/"'s, the files read on a blocking worker.
platform::RawResponse thumb_batch_route(const platform::RawRequest& request);

}  // namespace lumora::thumbnail
