/*
 * Answers one request for many thumbnails with a single binary body. The route handler matches the
 * path, turns the query into file paths, then reads and packs the files in one task run under a
 * thumbnail permit. A bad query is refused as a whole before any file is read, whereas a file that
 * cannot be served only gets its own status in the index and the response goes on. The byte budget
 * passes from item to item in request order, so earlier files can use up what later ones would
 * need.
 */
#include "thumbnail/batch_route.hpp"

#include <nlohmann/json.hpp>

#include "thumbnail/route.hpp"

namespace lumora::thumbnail {

Result<ThumbBatchRequest, ThumbBatchRefusal> parse_thumb_batch_query(std::string_view query) {
  std::optional<std::string> folder;
  std::vector<std::string_view> files;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view param = query.substr(0, amp);
    // Without a further "&" the rest becomes empty, which ends the loop; "d=a&f=b" gives "d=a",
    // then "f=b".
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (param.starts_with("d=")) {
      if (folder) return Err{ThumbBatchRefusal{400, "one folder only"}};
      folder = decode_thumb_component(param.substr(2));
    } else if (param.starts_with("f=")) {
      // Counted before decoding, so a huge query costs no more than the cap.
      if (files.size() == MAX_THUMB_BATCH_ITEMS)
        return Err{ThumbBatchRefusal{413, "at most " + std::to_string(MAX_THUMB_BATCH_ITEMS) + " thumbnails"}};
      // Kept as a view into the query and decoded only after the whole query is accepted.
      files.push_back(param.substr(2));
    }
  }
  if (!folder || folder->empty()) return Err{ThumbBatchRefusal{400, "no folder"}};
  if (files.empty()) return Err{ThumbBatchRefusal{400, "no thumbnails"}};
  ThumbBatchRequest r;
  r.paths.reserve(files.size());
  // Joined after the loop, so "d=" may come before or after the files.
  for (auto f : files) r.paths.push_back(*folder + "/" + decode_thumb_component(f));
  return r;
}

std::vector<ThumbBatchItem> serve_thumbnail_batch(const std::vector<std::string>& paths, std::uint64_t max_bytes) {
  std::vector<ThumbBatchItem> out;
  out.reserve(paths.size());
  std::uint64_t left = max_bytes;
  for (const auto& p : paths) {
    ThumbResponse r = serve_thumbnail_file(p, false, std::nullopt, left);
    ThumbBatchItem item;
    item.status = r.status;
    if (r.status == 200) {
      item.type = r.header("Content-Type");
      item.body = std::move(r.body);
      // The minimum keeps the unsigned budget from wrapping below zero. With 8 MiB allowed, a 5
      // MiB item leaves 3 MiB for the next.
      left -= std::min<std::uint64_t>(left, item.body.size());
    }
    out.push_back(std::move(item));
  }
  return out;
}

std::string encode_thumb_batch(const std::vector<ThumbBatchItem>& items) {
  nlohmann::json list = nlohmann::json::array();
  std::size_t bytes = 0;
  for (const auto& i : items) {
    if (i.status == 200) {
      list.push_back({{"status", 200}, {"type", i.type}, {"length", i.body.size()}});
      bytes += i.body.size();
    } else {
      list.push_back({{"status", i.status}});
    }
  }
  const std::string index = nlohmann::json{{"items", std::move(list)}}.dump();
  std::string out;
  out.reserve(4 + index.size() + bytes);
  const auto n = static_cast<std::uint32_t>(index.size());
  // High byte first: an index of 300 bytes is written as 0, 0, 1, 44.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
  out += index;
  // Must pick the same items in the same order as the index loop, since a reader finds each body
  // by adding up the lengths.
  for (const auto& i : items)
    if (i.status == 200) out += i.body;
  return out;
}

platform::RawResponse thumb_batch_route(const platform::RawRequest& request) {
  platform::RawResponse out;
  out.headers.emplace_back("Access-Control-Allow-Origin", "*");
  // One answer per set of files: nothing for the browser's cache to reuse.
  out.headers.emplace_back("Cache-Control", "no-store");
  std::string_view target = request.target;
  const auto q = target.find('?');
  const std::string_view path = target.substr(0, q);
  if (path != "/thumbs") {
    out.status = 404;
    return out;
  }
  // A target without "?" parses as an empty query and is refused with 400 for lack of a folder.
  auto parsed = parse_thumb_batch_query(q == std::string_view::npos ? std::string_view{} : target.substr(q + 1));
  if (!parsed) {
    out.status = parsed.error().status;
    out.content_type = "text/plain; charset=utf-8";
    out.body = parsed.error().message;
    return out;
  }
  auto served = run_under_thumb_permit([&parsed] { return encode_thumb_batch(serve_thumbnail_batch(parsed.value().paths)); });
  if (!served) {
    out.status = 500;
    return out;
  }
  out.content_type = "application/octet-stream";
  out.body = std::move(*served);
  return out;
}

}  // namespace lumora::thumbnail
