// The text side of the image-text embedding model, loaded by the first
// semantic search and kept for the life of the process.
#pragma once
#include <memory>
#include <optional>

#include "ai/experts/clip.hpp"
#include "base/mutex.hpp"

namespace lumora::ai_tagging {

struct EncoderState {
  static constexpr const char* state_name = "EncoderState";
  std::shared_ptr<Mutex<std::optional<ai::experts::TextEncoder>>> encoder =
      std::make_shared<Mutex<std::optional<ai::experts::TextEncoder>>>();
};

}  // namespace lumora::ai_tagging
