// Text recognition: a detector's probability map gives axis-aligned text
// boxes, each box is read by a recogniser with greedy CTC decoding over
// `dict.txt`, and the words are put together line by line.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/experts/expert.hpp"
#include "ai/runtime.hpp"

namespace lumora::ai::experts {

inline constexpr std::uint32_t OCR_DET_MAX_SIDE = 960;
inline constexpr std::size_t OCR_MAX_BOXES = 40;
inline constexpr std::uint32_t OCR_REC_HEIGHT = 48;
inline constexpr std::uint32_t OCR_REC_MIN_WIDTH = 16;
inline constexpr std::uint32_t OCR_REC_MAX_WIDTH = 1280;
// A real dictionary is about 26 KB.
inline constexpr std::uint64_t OCR_DICT_MAX_BYTES = 4u << 20;

// The entries of `dict.txt` followed by " ": cut after each "\n", trailing
// "\r" and "\n" removed, a last piece only when not empty, nothing trimmed.
std::vector<std::string> parse_ocr_dictionary(std::string_view text);

struct OcrSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const OcrSize&) const = default;
};
// The detector's input size: longer side at most 960, both sides multiples of 32.
OcrSize ocr_detection_size(std::uint32_t width, std::uint32_t height);

struct TextBox {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const TextBox&) const = default;
};
// The expanded bounding boxes of the map's text regions (probability >= 0.3,
// 4-connected, at least 4 x 4, mean >= 0.5), in scan order.
std::vector<TextBox> find_text_boxes(std::span<const float> map, std::uint32_t map_width, std::uint32_t map_height);
// The first 40 boxes in (top, left) order, grouped into lines read top to
// bottom, each left to right.
std::vector<std::vector<TextBox>> group_text_lines(std::vector<TextBox> boxes);

// The recogniser's input width for a crop: 48 high, 16 to 1280 wide.
std::uint32_t ocr_recognition_width(std::uint32_t crop_width, std::uint32_t crop_height);

struct CtcText {
  std::string text;
  float confidence = 0.0f;  // mean over the characters kept, 0 without any
};
// Greedy CTC over `steps` rows of `classes` scores: class 0 is the blank,
// class k is dictionary entry k - 1.
CtcText ctc_greedy_decode(std::span<const float> scores, std::size_t steps, std::size_t classes,
                          const std::vector<std::string>& dictionary);

class OcrExpert final : public Expert {
 public:
  OcrExpert(InferenceSession det, std::string det_input, InferenceSession rec, std::string rec_input,
            std::vector<std::string> dictionary)
      : det_(std::move(det)),
        det_input_(std::move(det_input)),
        rec_(std::move(rec)),
        rec_input_(std::move(rec_input)),
        dictionary_(std::move(dictionary)) {}
  std::string_view id() const override { return "ocr"; }
  std::string_view version() const override { return "ppocr-v4-2"; }
  Result<ExpertOutput> run(const RgbImage& image) override;
  const std::vector<std::string>& dictionary() const { return dictionary_; }

 private:
  Result<CtcText> recognize_box(const RgbImage& detection_image, const TextBox& box) const;
  InferenceSession det_;
  std::string det_input_;
  InferenceSession rec_;
  std::string rec_input_;
  std::vector<std::string> dictionary_;
};

// `det.onnx`, `rec.onnx` and `dict.txt` of the component folder on `runtime`.
Result<std::unique_ptr<Expert>> load_ocr_expert(const OrtRuntime& runtime, const std::filesystem::path& component_dir,
                                                int threads);

}  // namespace lumora::ai::experts
