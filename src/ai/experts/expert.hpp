// The common interface of the four model runners ("experts"), their output
// record and the fixed table of expert ids, versions and components.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/catalogue.hpp"
#include "ai/preprocess.hpp"
#include "base/result.hpp"

namespace lumora::ai::experts {

struct ExpertTag {
  std::string name;
  std::string source;  // the id of the expert that produced it
  float score = 0.0f;  // 0..1
};

struct ExpertOutput {
  std::vector<ExpertTag> tags;
  std::optional<std::string> description;
  std::optional<std::string> ocrText;
  std::optional<std::vector<float>> embedding;
};

// One loaded model (or set of models). Owns its inference sessions; run
// leaves both the expert and the image unchanged, so an expert may run on
// any number of images one after another (from one thread at a time).
class Expert {
 public:
  virtual ~Expert() = default;
  virtual std::string_view id() const = 0;
  virtual std::string_view version() const = 0;
  virtual Result<ExpertOutput> run(const RgbImage& image) = 0;
};

struct ExpertInfo {
  std::string_view id;
  std::string_view version;
  std::string_view component;
};
inline constexpr ExpertInfo EXPERT_TABLE[] = {
    {"wd", "caformer-b36-dbv4-1", "tagger-art"},
    {"clip", "siglip2-large-1", "embeddings"},
    {"ocr", "ppocr-v4-2", "ocr"},
    {"cap", "florence2-1", "captions"},
};
// Appended to the cause of a damaged or missing side file: what the user
// does about it, naming the component as the model list shows it.
inline std::string download_again(std::string_view component_id) {
  const auto c = find_component(component_id);
  return " (download \"" + (c ? c->name : std::string(component_id)) + "\" again to replace the file)";
}

// The row of an expert id (exact comparison), or nothing.
inline const ExpertInfo* find_expert_info(std::string_view id) {
  for (const auto& e : EXPERT_TABLE)
    if (e.id == id) return &e;
  return nullptr;
}

}  // namespace lumora::ai::experts
