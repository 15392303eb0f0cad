/*
 * Answers GET requests with a scaled JPEG of an image file. The route handler takes the file scope
 * from the app's services and moves the work to a blocking worker, where the path is checked, the
 * file examined and the ETag compared before a decode slot is taken. The extension then picks the
 * decoder, and the upright image is scaled and encoded. Refusals and 304 answers therefore do not
 * wait behind running decodes.
 */
#include "thumbnail/rendition.hpp"

#include <sys/stat.h>

#include <semaphore>
#include <span>
#include <vector>

#include "base/file_read.hpp"
#include "base/utf8.hpp"
#include "platform/plugins.hpp"
#include "platform/runtime.hpp"
#include "thumbnail/codecs.hpp"
#include "thumbnail/convert.hpp"
#include "thumbnail/generator.hpp"
#include "thumbnail/orientation.hpp"
#include "thumbnail/raw_preview.hpp"

namespace lumora::thumbnail {

namespace fs = std::filesystem;

namespace {

// A decode may hold up to MAX_DECODE_BYTES of pixels: two at once, the rest wait.
std::counting_semaphore<2>& rendition_limit() {
  // A function-local static, so all requests share one semaphore, created on first use.
  static std::counting_semaphore<2> limit(2);
  return limit;
}

platform::RawResponse text_answer(int status, std::string text) {
  platform::RawResponse r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(text);
  return r;
}

// Expects the extension in lower case without its dot, as serve_rendition prepares it: ".CR2"
// arrives as "cr2".
bool is_raw_ext(const std::string& ext) {
  for (const char* e : {"dng", "cr2", "cr3", "nef", "arw", "orf", "rw2", "raf", "sr2", "pef"})
    if (ext == e) return true;
  return false;
}

// The upright image, or the status and text to answer with.
struct Decoded {
  // When image is empty, status and text form the answer; when it is set, they are not used.
  std::optional<Raster> image;
  int status = 200;
  std::string text;
};

Decoded decode_for_rendition(const fs::path& real, const std::string& ext) {
  if (is_raw_ext(ext)) {
    auto preview = decode_raw_preview(real);
    if (!preview) return {std::nullopt, 422, preview.error()};
    Raster image = std::move(preview).value();
    // The preview comes back unrotated, so the orientation is read from the RAW file itself. 1
    // means already upright and saves a pass over the pixels.
    if (auto o = read_exif_orientation(real); o && *o != 1) image = apply_orientation(image, *o);
    return {std::move(image), 200, {}};
  }
  auto bytes = read_regular_file(real);
  if (!bytes) {
    // Too large is told apart from other read failures, which are reported as a missing file.
    if (bytes.error() == file_too_large_error()) return {std::nullopt, 422, "file too large"};
    return {std::nullopt, 404, "not found"};
  }
  const std::span<const std::uint8_t> data(bytes->data(), bytes->size());
  if (ext == "heic" || ext == "heif") {
    auto image = decode_heif(data);
    if (!image) return {std::nullopt, 422, image.error()};
    return {std::move(image).value(), 200, {}};
  }
  auto image = decode_general(data);
  if (!image) {
    if (image.error().kind == GeneralFailure::Unrecognised) return {std::nullopt, 415, "unsupported image"};
    return {std::nullopt, 422, image.error().message};
  }
  Raster upright = std::move(image).value();
  // data still views bytes, which must stay alive until the orientation has been read.
  if (auto o = read_exif_orientation_from_bytes(data); o && *o != 1) upright = apply_orientation(upright, *o);
  return {std::move(upright), 200, {}};
}

}  // namespace

platform::RawResponse serve_rendition(const platform::FileScope& scope, const std::string& path,
                                      const std::string& if_none_match) {
  // From here on the path returned by the check is used, not the requested one, so the file opened
  // is the one that was admitted.
  auto real = scope.check(path, platform::FileAccess::Original);
  if (!real) return text_answer(403, "forbidden");
  struct stat st {};
  if (::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return text_answer(404, "not found");
  // The rendition follows its file: a new version is a new ETag.
  const std::string etag = "\"r" + std::to_string(RENDITION_MAX_SIDE) + "-" + std::to_string(st.st_mtim.tv_sec) + "-" +
                           std::to_string(st.st_mtim.tv_nsec) + "-" + std::to_string(st.st_size) + "\"";
  // For a file of 1234 bytes changed at 100 s and 5 ns the tag is "r2560-100-5-1234", quotes
  // included. The whole header must equal it; a list of several tags gets the full image.
  if (if_none_match == etag) {
    platform::RawResponse r;
    r.status = 304;
    r.headers.emplace_back("ETag", etag);
    r.headers.emplace_back("Cache-Control", "no-cache");
    return r;
  }

  std::string ext = real->extension().string();
  // extension() keeps the leading dot. A file without an extension goes to the general decoder.
  if (!ext.empty()) ext.erase(0, 1);
  ext = ascii_lower(ext);

  auto& limit = rendition_limit();
  limit.acquire();
  // Gives the slot back on every way out, exceptions included. Being declared before decoded and
  // jpeg, it is destroyed after them, so their memory is freed before a waiting request starts its
  // own decode.
  struct Release {
    std::counting_semaphore<2>& l;
    ~Release() { l.release(); }
  } release{limit};
  Decoded decoded = decode_for_rendition(*real, ext);
  if (!decoded.image) return text_answer(decoded.status, std::move(decoded.text));
  auto jpeg = encode_jpeg_scaled(*decoded.image, RENDITION_MAX_SIDE, RENDITION_QUALITY);
  if (!jpeg) return text_answer(422, jpeg.error());

  platform::RawResponse r;
  r.content_type = "image/jpeg";
  r.headers.emplace_back("ETag", etag);
  // no-cache permits storing the image but makes the client ask again, which the ETag can answer
  // with a 304.
  r.headers.emplace_back("Cache-Control", "no-cache");
  r.body.assign(jpeg->begin(), jpeg->end());
  return r;
}

// The handler keeps a reference to app, so app must outlive the route.
void add_rendition_route(platform::Transport& transport, platform::App& app) {
  transport.add_get_route("/rendition/", [&app](const platform::RawRequest& request) {
    auto* services = app.states().get<platform::PluginServices>();
    if (!services || !services->scope) return text_answer(403, "forbidden");
    // A copy of the shared pointer keeps the scope alive while the worker uses it, even if the
    // services drop theirs.
    std::shared_ptr<platform::FileScope> scope = services->scope;
    const std::string inm = request.header ? request.header("If-None-Match") : std::string();
    auto served = platform::run_blocking([&] { return serve_rendition(*scope, request.path, inm); });
    // A worker run that failed has no response to pass on and becomes a 500.
    return served.ok() ? std::move(served).value() : text_answer(500, "internal error");
  });
}

}  // namespace lumora::thumbnail
