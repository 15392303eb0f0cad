#include "import_common/copy_workers.hpp"

#include <sys/stat.h>

#include "files/file_info.hpp"

namespace lumora::import_common {

CopyResultFacts copy_import_file(const std::filesystem::path& src, const std::filesystem::path& dst,
                                 const pipeline::CancelToken& cancel, std::chrono::milliseconds stall,
                                 const SourceOpener& open_source) {
  if (pipeline::is_cancelled(cancel)) return CopySkipped{};
  SourceOpener opener = open_source ? open_source : current_guarded_fs_ops().open_source;
  auto copied = copy_file_guarded(src, dst, cancel, stall, CopyTiming{}, std::move(opener));
  if (!copied) {
    if (copied.error().kind == GuardedFsError::Kind::Cancelled) return CopySkipped{};
    return CopyFailed{copied.error().text()};
  }
  const std::filesystem::path at = long_path(dst);
  CopiedFacts facts;
  const files::ImageSize size = files::open_image_for_decode(at);
  facts.width = size.width;
  facts.height = size.height;
  struct stat st {};
  if (::stat(at.c_str(), &st) == 0) facts.sizeInBytes = static_cast<std::uint64_t>(st.st_size);
  return facts;
}

AllusionCopyOutcome copy_allusion_file(AllusionCopyJob job, const pipeline::CancelToken& cancel,
                                       std::chrono::milliseconds stall) {
  CopyResultFacts r = copy_import_file(job.sourcePath, job.destPath, cancel, stall);
  if (std::holds_alternative<CopySkipped>(r)) return CopySkipped{};
  if (auto* f = std::get_if<CopyFailed>(&r))
    return AllusionCopyFailed{std::move(job.fileId), std::move(job.destPath), std::move(f->message)};
  const auto& facts = std::get<CopiedFacts>(r);
  auto out = std::make_unique<AllusionCopiedFile>();
  out->fileId = std::move(job.fileId);
  out->width = facts.width ? std::optional<std::int64_t>(*facts.width) : job.width;
  out->height = facts.height ? std::optional<std::int64_t>(*facts.height) : job.height;
  out->values = std::move(job.values);
  out->destPath = std::move(job.destPath);
  out->sizeInBytes = facts.sizeInBytes;
  return out;
}

}  // namespace lumora::import_common
