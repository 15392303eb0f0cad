/*
 * Fills the expert loader table with one function per id of EXPERT_TABLE. Each function takes the
 * component's folder, climbs two levels to the app data folder to get the ONNX runtime ready, and
 * then hands that runtime to the expert's own load function. Registration itself opens no model.
 */
#include "ai/experts/loaders.hpp"

#include "ai/experts/caption.hpp"
#include "ai/experts/clip.hpp"
#include "ai/experts/ocr.hpp"
#include "ai/experts/wd_tagger.hpp"
#include "ai/resident.hpp"
#include "ai/runtime.hpp"

namespace lumora::ai::experts {

void register_expert_loaders() {
  set_expert_loader("wd", [](const std::filesystem::path& dir, int threads) -> Result<std::unique_ptr<Expert>> {
    // <app data>/models/<component>
    if (auto st = ensure_onnx_runtime(dir.parent_path().parent_path()); !st) return err(st.error());
    // The dereference relies on the ensure step above having succeeded; its failure returns early
    // with that step's own error.
    return load_wd_tagger(*loaded_runtime(), dir, threads);
  });
  set_expert_loader("ocr", [](const std::filesystem::path& dir, int threads) -> Result<std::unique_ptr<Expert>> {
    if (auto st = ensure_onnx_runtime(dir.parent_path().parent_path()); !st) return err(st.error());
    return load_ocr_expert(*loaded_runtime(), dir, threads);
  });
  set_expert_loader("clip", [](const std::filesystem::path& dir, int threads) -> Result<std::unique_ptr<Expert>> {
    if (auto st = ensure_onnx_runtime(dir.parent_path().parent_path()); !st) return err(st.error());
    return load_clip_expert(*loaded_runtime(), dir, threads);
  });
  set_expert_loader("cap", [](const std::filesystem::path& dir, int threads) -> Result<std::unique_ptr<Expert>> {
    if (auto st = ensure_onnx_runtime(dir.parent_path().parent_path()); !st) return err(st.error());
    return load_caption_expert(*loaded_runtime(), dir, threads);
  });
}

}  // namespace lumora::ai::experts
