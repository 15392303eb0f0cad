/*
 * Reads the text in an image with two models. The detector turns a resized picture into a map of
 * text scores, find_text_boxes turns connected areas of that map into padded boxes, and
 * group_text_lines puts the boxes in reading order. recognize_box then crops each box, runs the
 * recognizer and decodes its scores through the dictionary. Boxes and crops share the coordinates
 * of the resized detection picture, not those of the original image. The dictionary must match the
 * recognizer's classes position by position, so its parsing and the class count check belong
 * together.
 */
#include "ai/experts/ocr.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstring>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/file_read.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "metadata/text.hpp"

namespace lumora::ai::experts {

namespace {

// A pixel counts as text from 0.3 upwards, but a region is kept only if its pixels average at
// least 0.5. The low first limit lets a region include its faint edges, the second drops areas
// that are faint throughout.
constexpr float OCR_REGION_THRESHOLD = 0.3f;
constexpr float OCR_REGION_MIN_MEAN = 0.5f;
// Measured in map pixels on the unpadded box, so a region 40 wide and 3 high is dropped.
constexpr std::uint32_t OCR_REGION_MIN_SIDE = 4;
constexpr const char* OCR_LOG_TARGET = "lumora_lib::ai::experts::ocr";

// Half away from zero, saturated into 0..UINT32_MAX.
std::uint32_t ocr_round_u32(double v) {
  // The negated test also sends NaN to 0. Both range tests must come before the cast, because
  // converting a double outside the target's range is undefined.
  const double r = std::round(v);
  if (!(r > 0)) return 0;
  if (r >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

std::string ocr_shape_text(const std::vector<std::int64_t>& shape) { return fmt::format("[{}]", fmt::join(shape, ", ")); }

// (byte / 255 - mean) / std per channel, planes R, G, B.
std::vector<float> ocr_planar_tensor(const std::vector<std::uint8_t>& rgb, std::size_t pixels, const float (&mean)[3],
                                     const float (&stdev)[3]) {
  return planar_over_255(rgb.data(), pixels, {mean[0], mean[1], mean[2]}, {stdev[0], stdev[1], stdev[2]});
}

}  // namespace

// Gives one entry per line plus a final space entry. A blank line stays as an empty entry, because
// dropping it would shift the index of each later character: "a\r\n\nb" gives "a", "", "b", " ".
// Only line ends are cut, so a line holding other whitespace keeps it. A closing line break adds
// no extra entry.
std::vector<std::string> parse_ocr_dictionary(std::string_view text) {
  std::vector<std::string> entries;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view piece = text.substr(start, end - start);
    while (!piece.empty() && (piece.back() == '\n' || piece.back() == '\r')) piece.remove_suffix(1);
    entries.emplace_back(piece);  // the loop never reaches an empty last piece
    start = end;
  }
  entries.emplace_back(" ");
  return entries;
}

// Scales the longer side down to OCR_DET_MAX_SIDE when it exceeds that, then snaps each side to
// the nearest multiple of 32, with 32 as the least. At scale 1, a 100 by 50 image gives 3.125 and
// 1.5625, rounded to 3 and 2, so 96 by 64. The sides snap separately, so the aspect ratio can
// change slightly.
OcrSize ocr_detection_size(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t m = std::max(width, height);
  const float s = m <= OCR_DET_MAX_SIDE ? 1.0f : static_cast<float>(OCR_DET_MAX_SIDE) / static_cast<float>(m);
  auto snap = [s](std::uint32_t v) {
    const std::uint32_t n = ocr_round_u32(static_cast<float>(v) * s / 32.0f);
    return 32u * std::max(1u, n);
  };
  return {snap(width), snap(height)};
}

namespace {

// Serves as the starting minimum of an empty Region, which the first pixel replaces, and as the
// limit on map size for 32-bit run ids.
constexpr std::uint32_t OCR_NONE = std::numeric_limits<std::uint32_t>::max();

// One 4-connected region's figures, as the box rule reads them.
struct Region {
  std::size_t count = 0;
  double sum = 0;
  std::uint32_t min_x = OCR_NONE, min_y = OCR_NONE, max_x = 0, max_y = 0;
  std::size_t first = 0;  // its first pixel in scan order
};

// The box of a region, if it makes one.
std::optional<TextBox> region_box(const Region& r, std::uint32_t map_width, std::uint32_t map_height) {
  // The maxima are inclusive, hence the + 1. The region must hold at least one pixel, or these
  // differences and the mean below would be meaningless.
  const std::uint32_t bw = r.max_x - r.min_x + 1, bh = r.max_y - r.min_y + 1;
  if (bw < OCR_REGION_MIN_SIDE || bh < OCR_REGION_MIN_SIDE) return std::nullopt;
  if (!(r.sum / static_cast<double>(r.count) >= OCR_REGION_MIN_MEAN)) return std::nullopt;
  // The scores cover less than the full glyphs, so the box grows by 1.6 times its area over its
  // perimeter, capped at 0.7 of the shorter side. A 40 by 10 region gives 640 / 100 = 6.4, rounded
  // to 6, under the cap of 7. At x 10..49 and y 20..29 it becomes x 4..55 and y 14..35, a box of
  // 52 by 22 if the map reaches that far.
  const float d =
      std::round(static_cast<float>(bw) * static_cast<float>(bh) * 1.6f / (2.0f * static_cast<float>(bw + bh)));
  const auto pad = static_cast<std::uint32_t>(std::min(d, 0.7f * static_cast<float>(std::min(bw, bh))));
  // Compared before subtracting, since the unsigned difference would wrap near the left or top
  // edge.
  const std::uint32_t left = r.min_x >= pad ? r.min_x - pad : 0, top = r.min_y >= pad ? r.min_y - pad : 0;
  const std::uint32_t right = std::min(r.max_x + pad, map_width - 1), bottom = std::min(r.max_y + pad, map_height - 1);
  return TextBox{left, top, right - left + 1, bottom - top + 1};
}

// Depth-first from each region's first pixel, summing in that order.
std::vector<TextBox> text_boxes_by_fill(std::span<const float> map, std::uint32_t map_width, std::uint32_t map_height) {
  std::vector<TextBox> boxes;
  const std::size_t n = static_cast<std::size_t>(map_width) * map_height;
  std::vector<std::uint8_t> open(n);
  // NaN compares false here and so never counts as text.
  for (std::size_t i = 0; i < n; ++i) open[i] = map[i] >= OCR_REGION_THRESHOLD;
  struct At {
    std::uint32_t x, y;
  };
  std::vector<At> stack;
  for (std::size_t start = 0; start < n; ++start) {
    if (!open[start]) continue;
    Region r;
    open[start] = 0;
    stack.assign(1, At{static_cast<std::uint32_t>(start % map_width), static_cast<std::uint32_t>(start / map_width)});
    while (!stack.empty()) {
      const auto [x, y] = stack.back();
      stack.pop_back();
      const std::size_t i = static_cast<std::size_t>(y) * map_width + x;
      ++r.count;
      r.sum += map[i];
      r.min_x = std::min(r.min_x, x), r.max_x = std::max(r.max_x, x);
      r.min_y = std::min(r.min_y, y), r.max_y = std::max(r.max_y, y);
      auto visit = [&](std::size_t j, std::uint32_t jx, std::uint32_t jy) {
        if (open[j]) {
          // Cleared when pushed, not when popped, so a pixel with several text neighbours enters
          // the stack and the sum once.
          open[j] = 0;
          stack.push_back({jx, jy});
        }
      };
      if (x > 0) visit(i - 1, x - 1, y);
      if (x + 1 < map_width) visit(i + 1, x + 1, y);
      if (y > 0) visit(i - map_width, x, y - 1);
      if (y + 1 < map_height) visit(i + map_width, x, y + 1);
    }
    if (auto box = region_box(r, map_width, map_height)) boxes.push_back(*box);
  }
  return boxes;
}

// One unbroken horizontal stretch of text pixels. The end is exclusive, so the length is x1 - x0
// and two stretches in the same row never touch.
struct RowRun {
  std::uint32_t x0, x1;  // [x0, x1)
  double sum;
  float top;  // the largest value
};

// The runs of values over the threshold in one row of the map: the test
// for every pixel first (a loop the compiler vectorises), then the runs'
// edges by memchr and their sums two values at a time (exact in any order
// where this is used).
void row_runs(const float* row, std::uint32_t width, std::vector<std::uint8_t>& over, std::vector<RowRun>& out) {
  out.clear();
  over.resize(width);
  std::uint8_t* const m = over.data();
  for (std::uint32_t i = 0; i < width; ++i) m[i] = row[i] >= OCR_REGION_THRESHOLD;
  for (std::uint32_t x = 0;;) {
    // The flags are exactly 0 or 1, which is what lets memchr look for the byte 1. Once x reaches
    // width the search length is 0, nothing is found and the row is done.
    const void* hit = std::memchr(m + x, 1, width - x);
    if (!hit) return;
    const auto x0 = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(hit) - m);
    x = x0 + 1;
    while (x < width && m[x]) ++x;
    double even = 0, odd = 0;
    float top = 0.0f;
    std::uint32_t k = x0;
    for (; k + 1 < x; k += 2) {
      even += row[k], odd += row[k + 1];
      top = std::max(top, std::max(row[k], row[k + 1]));
    }
    // A run of odd length leaves one value over: for columns 3 to 7 the pairs are 3-4 and 5-6, and
    // column 7 is added here.
    if (k < x) even += row[k], top = std::max(top, row[k]);
    out.push_back({x0, x, even + odd, top});
  }
}

// The same regions from runs of text pixels joined row to row (union-find).
// Every value over the threshold (0.3) is a whole multiple of 2^-25, so
// while a region's sum stays under 2^28 each partial sum is exact in a
// double and the sum is the same in any order: true when the largest such
// value times the pixel count is under 2^28 (a probability map below 268
// million pixels). Nothing when that does not hold.
std::optional<std::vector<TextBox>> text_boxes_by_runs(std::span<const float> map, std::uint32_t map_width,
                                                       std::uint32_t map_height) {
  struct Run {
    std::uint32_t x0, x1;  // [x0, x1) of its row
    std::uint32_t parent;
  };
  std::vector<Run> runs;
  std::vector<Region> regions;  // one per run; a root's holds its region's figures
  // Follows parents up to the run that is its own parent, shortening the path on the way so that
  // later lookups stay quick.
  auto root = [&](std::uint32_t i) {
    while (runs[i].parent != i) i = runs[i].parent = runs[runs[i].parent].parent;
    return i;
  };
  auto join = [&](std::uint32_t a, std::uint32_t b) {
    a = root(a), b = root(b);
    if (a == b) return;
    // The run with the earlier first pixel stays root, so `first` needs no update below and
    // remains the region's first pixel in scan order. After the merge only the root's figures are
    // current; those of the absorbed run are stale.
    if (regions[b].first < regions[a].first) std::swap(a, b);
    Region& into = regions[a];
    const Region& from = regions[b];
    into.count += from.count;
    into.sum += from.sum;
    into.min_x = std::min(into.min_x, from.min_x), into.max_x = std::max(into.max_x, from.max_x);
    into.min_y = std::min(into.min_y, from.min_y), into.max_y = std::max(into.max_y, from.max_y);
    runs[b].parent = a;
  };
  float largest = 0.0f;
  std::vector<RowRun> in_row;
  std::vector<std::uint8_t> over;
  std::size_t prev_from = 0, prev_to = 0;
  for (std::uint32_t y = 0; y < map_height; ++y) {
    const float* row = map.data() + static_cast<std::size_t>(y) * map_width;
    const std::size_t from = runs.size();
    row_runs(row, map_width, over, in_row);
    for (const auto& r : in_row) {
      largest = std::max(largest, r.top);
      const auto id = static_cast<std::uint32_t>(runs.size());
      runs.push_back({r.x0, r.x1, id});
      // The values follow Region's field order: count, sum, min_x, min_y, max_x, max_y, first. Run
      // and region are pushed together, so one id indexes both vectors.
      regions.push_back({r.x1 - r.x0, r.sum, r.x0, y, r.x1 - 1, y, static_cast<std::size_t>(y) * map_width + r.x0});
    }
    // Runs of the row above sharing a column with a run of this row.
    for (std::size_t a = prev_from, b = from; a < prev_to && b < runs.size();) {
      if (runs[a].x0 < runs[b].x1 && runs[b].x0 < runs[a].x1) join(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b));
      if (runs[a].x1 < runs[b].x1) ++a;
      else ++b;
    }
    prev_from = from, prev_to = runs.size();
  }
  // Infinity fails this too.
  if (!(static_cast<double>(largest) * static_cast<double>(runs.empty() ? 0 : map.size()) < 268435456.0))
    return std::nullopt;
  std::vector<const Region*> found;
  for (std::uint32_t i = 0; i < runs.size(); ++i)
    if (runs[i].parent == i) found.push_back(&regions[i]);
  // Boxes come out in the order of their regions' first pixels, the same order in which the fill
  // meets them, so both methods return the same list.
  std::sort(found.begin(), found.end(), [](const Region* a, const Region* b) { return a->first < b->first; });
  std::vector<TextBox> boxes;
  for (const Region* r : found)
    if (auto box = region_box(*r, map_width, map_height)) boxes.push_back(*box);
  return boxes;
}

}  // namespace

// Expects the map row by row and returns no boxes for an empty map or one with fewer values than
// its sides call for. The run method goes first; the pixel fill takes over when the run method
// gives nothing because the scores are too large for exact sums.
std::vector<TextBox> find_text_boxes(std::span<const float> map, std::uint32_t map_width, std::uint32_t map_height) {
  const std::size_t n = static_cast<std::size_t>(map_width) * map_height;
  if (n == 0 || map.size() < n) return {};
  // Run ids are 32-bit; a larger map keeps the fill.
  if (n < OCR_NONE)
    if (auto boxes = text_boxes_by_runs(map.first(n), map_width, map_height)) return std::move(*boxes);
  return text_boxes_by_fill(map, map_width, map_height);
}

// Sorts boxes from top to bottom, gathers them into lines, then orders each line from left to
// right. Sorting first means the cut to OCR_MAX_BOXES keeps the topmost boxes.
std::vector<std::vector<TextBox>> group_text_lines(std::vector<TextBox> boxes) {
  std::stable_sort(boxes.begin(), boxes.end(),
                   [](const TextBox& a, const TextBox& b) { return std::pair(a.y, a.x) < std::pair(b.y, b.x); });
  if (boxes.size() > OCR_MAX_BOXES) boxes.resize(OCR_MAX_BOXES);
  struct Line {
    std::vector<TextBox> boxes;
    std::uint64_t top = 0, bottom = 0;
  };
  std::vector<Line> lines;
  for (const auto& b : boxes) {
    // A box joins the first line whose span, widened by half the box's height at both ends,
    // contains the box's centre. For a line from 100 to 120, a box 20 high at y 115 has its centre
    // at 125, within 90..130, so it joins and the line now ends at 135. At y 121 the centre would
    // be 131 and a new line would start.
    const float half = static_cast<float>(b.height) / 2.0f;
    const float c = static_cast<float>(b.y) + half;
    // Points into `lines`, so it holds only until the next push_back; it is reset for each box and
    // used before any push.
    Line* joined = nullptr;
    for (auto& l : lines)
      if (static_cast<float>(l.top) - half <= c && c <= static_cast<float>(l.bottom) + half) {
        joined = &l;
        break;
      }
    const std::uint64_t bottom = std::uint64_t(b.y) + b.height;
    if (joined) {
      joined->boxes.push_back(b);
      joined->top = std::min<std::uint64_t>(joined->top, b.y);
      joined->bottom = std::max(joined->bottom, bottom);
    } else {
      lines.push_back({{b}, b.y, bottom});
    }
  }
  for (auto& l : lines)
    std::stable_sort(l.boxes.begin(), l.boxes.end(), [](const TextBox& a, const TextBox& b) { return a.x < b.x; });
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.top < b.top; });
  std::vector<std::vector<TextBox>> out;
  out.reserve(lines.size());
  for (auto& l : lines) out.push_back(std::move(l.boxes));
  return out;
}

// Keeps the crop's proportions at the fixed recognition height: a crop 300 wide and twice that
// height becomes 150 wide before clamping. Beyond either limit the proportions give way.
std::uint32_t ocr_recognition_width(std::uint32_t crop_width, std::uint32_t crop_height) {
  if (crop_height == 0) return OCR_REC_MIN_WIDTH;
  const std::uint32_t w = ocr_round_u32(static_cast<double>(crop_width) * OCR_REC_HEIGHT / crop_height);
  return std::clamp(w, OCR_REC_MIN_WIDTH, OCR_REC_MAX_WIDTH);
}

// Takes the best class of each step, drops class 0 (the blank) and merges repeats. Best classes 3,
// 3, 0, 3 give the entry dictionary[2] twice: the second 3 repeats the first, while the blank
// makes the last one new. The confidence is the mean over the steps that added text, or 0 if none
// did.
CtcText ctc_greedy_decode(std::span<const float> scores, std::size_t steps, std::size_t classes,
                          const std::vector<std::string>& dictionary) {
  CtcText out;
  // Dividing instead of multiplying steps by classes avoids overflow; input that is too short
  // gives an empty text.
  if (classes == 0 || steps > scores.size() / classes) return out;
  double confidence_sum = 0;
  std::size_t kept = 0, prev = 0;
  for (std::size_t t = 0; t < steps; ++t) {
    const auto row = scores.subspan(t * classes, classes);
    std::size_t k = 0;
    for (std::size_t j = 1; j < classes; ++j)
      if (std::strong_order(row[j], row[k]) >= 0) k = j;  // the later index wins a tie
    const float v = row[k];
    float confidence = v;
    // A best score outside 0..1 is taken as a raw score and turned into a probability by softmax.
    // Subtracting the row's maximum keeps exp from overflowing: scores 2 and 0 give 1 / (1 +
    // e^-2), about 0.88. NaN also lands here.
    if (!(v >= 0.0f && v <= 1.0f)) {
      float row_max = -std::numeric_limits<float>::infinity();
      for (float s : row)
        if (!std::isnan(s)) row_max = std::max(row_max, s);
      double sum = 0;
      for (float s : row) sum += std::exp(static_cast<double>(s) - row_max);
      confidence = static_cast<float>(std::exp(static_cast<double>(v) - row_max) / sum);
    }
    if (k != 0 && k != prev && k - 1 < dictionary.size()) {
      out.text += dictionary[k - 1];
      confidence_sum += confidence;
      ++kept;
    }
    // Updated for blanks too, as this is what separates real double letters from repeats.
    prev = k;
  }
  out.confidence = kept ? static_cast<float>(confidence_sum / static_cast<double>(kept)) : 0.0f;
  return out;
}

Result<CtcText> OcrExpert::recognize_box(const RgbImage& image, const TextBox& box) const {
  // The image must not be empty, or width - 1 would wrap. Clamping keeps the corner inside the
  // picture and the crop at least 1 by 1, so the row copies below stay within the pixels.
  const std::uint32_t left = std::min(box.x, image.width - 1), top = std::min(box.y, image.height - 1);
  const std::uint32_t width = std::min(std::max(std::min(box.width, image.width - left), 1u), image.width - left);
  const std::uint32_t height = std::min(std::max(std::min(box.height, image.height - top), 1u), image.height - top);
  RgbImage crop{width, height, {}};
  crop.pixels.resize(static_cast<std::size_t>(width) * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto* src = &image.pixels[((static_cast<std::size_t>(top) + y) * image.width + left) * 3];
    std::copy(src, src + std::size_t(width) * 3, &crop.pixels[std::size_t(y) * width * 3]);
  }
  const std::uint32_t rw = ocr_recognition_width(width, height);
  const auto resized = stretched_picture(crop, rw, OCR_REC_HEIGHT, true);
  const std::size_t pixels = std::size_t(rw) * OCR_REC_HEIGHT;
  // A mean and deviation of 0.5 map bytes 0..255 to -1..1. The detector uses different figures, so
  // the two tensors are not interchangeable.
  const auto tensor = ocr_planar_tensor(resized, pixels, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f});
  auto outputs = rec_.run({{rec_input_, ort::ELEMENT_FLOAT, {1, 3, std::int64_t(OCR_REC_HEIGHT), std::int64_t(rw)},
                            tensor.data(), tensor.size() * sizeof(float)}});
  if (!outputs) return err("rec inference: " + outputs.error());
  auto out = extract_f32_output(*outputs, outputs->at(0));
  if (!out) return err(out.error());
  if (out->shape.size() != 3 || out->shape[1] < 0 || out->shape[2] < 0)
    return err("unexpected rec output shape: " + ocr_shape_text(out->shape));
  const auto steps = static_cast<std::size_t>(out->shape[1]), classes = static_cast<std::size_t>(out->shape[2]);
  // The extra class is the blank at index 0; the dictionary's size already includes its added
  // space entry. A mismatch would decode to wrong characters, so it is an error.
  if (classes != dictionary_.size() + 1)
    return err(fmt::format(
        "rec model has {} classes but dict.txt has {} entries (expected {} classes). The dictionary doesn't match "
        "the model — see docs/ai-models.md.",
        classes, dictionary_.size(), dictionary_.size() + 1));
  // Only the first batch row; a batch of none has no rows to read.
  if (out->shape[0] < 1 || out->values.size() < steps * classes)
    return err("unexpected rec output shape: " + ocr_shape_text(out->shape));
  return ctc_greedy_decode(out->values, steps, classes, dictionary_);
}

Result<ExpertOutput> OcrExpert::run(const RgbImage& image) {
  ExpertOutput result;
  // An empty image is a success without text, and returning here upholds what recognize_box needs
  // of its image.
  if (image.width == 0 || image.height == 0) return result;
  const OcrSize size = ocr_detection_size(image.width, image.height);
  // The image itself when it already has the detector's size (no copy).
  const bool as_is = size.width == image.width && size.height == image.height;
  // Declared outside the condition because `detection` may refer to it until the end of the
  // method.
  RgbImage resized;
  if (!as_is) resized = RgbImage{size.width, size.height, stretched_picture(image, size.width, size.height, true)};
  const RgbImage& detection = as_is ? image : resized;
  const auto tensor = ocr_planar_tensor(detection.pixels, std::size_t(size.width) * size.height, {0.485f, 0.456f, 0.406f},
                                        {0.229f, 0.224f, 0.225f});
  auto outputs = det_.run({{det_input_, ort::ELEMENT_FLOAT, {1, 3, std::int64_t(size.height), std::int64_t(size.width)},
                            tensor.data(), tensor.size() * sizeof(float)}});
  if (!outputs) return err("det inference: " + outputs.error());
  auto map = extract_f32_output(*outputs, outputs->at(0));
  if (!map) return err(map.error());
  const auto& shape = map->shape;
  // Accepts the map as [1, H, W] or [1, 1, H, W]; either way the last two sizes are height and
  // width.
  const bool three = shape.size() == 3 && shape[0] == 1, four = shape.size() == 4 && shape[0] == 1 && shape[1] == 1;
  if (!three && !four) return err("unexpected det output shape: " + ocr_shape_text(shape));
  const std::int64_t hm = shape[shape.size() - 2], wm = shape[shape.size() - 1];
  // The range tests come before the casts, and the value count must match exactly, so
  // find_text_boxes gets a map whose sides can be trusted for indexing.
  if (hm < 0 || wm < 0 || hm > std::numeric_limits<std::uint32_t>::max() ||
      wm > std::numeric_limits<std::uint32_t>::max() ||
      map->values.size() != static_cast<std::size_t>(hm) * static_cast<std::size_t>(wm))
    return err("unexpected det output shape: " + ocr_shape_text(shape));
  auto boxes = find_text_boxes(map->values, std::uint32_t(wm), std::uint32_t(hm));
  if (boxes.empty()) return result;
  // A map larger than the detection image would name boxes beyond it:
  // those are skipped rather than cropped from the edge.
  std::erase_if(boxes, [&](const TextBox& b) {
    return b.width == 0 || b.height == 0 || b.x >= detection.width || b.y >= detection.height;
  });
  std::vector<std::string> lines;
  for (const auto& line : group_text_lines(std::move(boxes))) {
    std::string words;
    for (const auto& box : line) {
      auto read = recognize_box(detection, box);
      if (!read) {
        // A failed recognition costs that one box and the rest are still read, whereas a failed
        // detection ends the whole run with an error.
        log::debug(OCR_LOG_TARGET, "[AI][ocr] rec failed: {}", read.error());
        continue;
      }
      const std::string_view word = metadata::trim_unicode_ws(read->text);
      // Written as a negated test so that a NaN confidence is rejected as well.
      if (word.empty() || !(read->confidence >= 0.5f)) continue;
      if (!words.empty()) words += ' ';
      words += word;
    }
    if (!words.empty()) lines.push_back(std::move(words));
  }
  std::string text = fmt::format("{}", fmt::join(lines, "\n"));
  const std::string_view trimmed = metadata::trim_unicode_ws(text);
  // The size is in bytes: a lone "a" is dropped, while a lone "é", two bytes in UTF-8, is kept.
  if (trimmed.size() >= 2) result.ocrText = std::string(trimmed);
  return result;
}

Result<std::unique_ptr<Expert>> load_ocr_expert(const OrtRuntime& runtime, const std::filesystem::path& component_dir,
                                                int threads) {
  auto det = create_session_with(runtime, component_dir / "det.onnx", threads);
  if (!det) return err(det.error());
  auto rec = create_session_with(runtime, component_dir / "rec.onnx", threads);
  if (!rec) return err(rec.error());
  // Both input lists are checked here because front() on an empty one, further down, would be
  // undefined.
  if (det->input_names().empty()) return err("det model has no inputs");
  if (rec->input_names().empty()) return err("rec model has no inputs");
  auto bytes = read_regular_file(component_dir / "dict.txt", {OCR_DICT_MAX_BYTES, false});
  if (!bytes) return err("read dict.txt: " + bytes.error().message() + download_again("ocr"));
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!is_valid_utf8(text)) return err("read dict.txt: the file is not UTF-8 text" + download_again("ocr"));
  // An empty dictionary would load and then fail every box; say so at once.
  if (text.empty()) return err("read dict.txt: the file is empty" + download_again("ocr"));
  // The names are copied out before the next statement moves the sessions that hold them.
  std::string det_input = det->input_names().front(), rec_input = rec->input_names().front();
  return std::unique_ptr<Expert>(std::make_unique<OcrExpert>(std::move(*det), std::move(det_input), std::move(*rec),
                                                             std::move(rec_input), parse_ocr_dictionary(text)));
}

}  // namespace lumora::ai::experts
