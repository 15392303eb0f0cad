// libheif reads a file through an open descriptor of ours, never from a
// path: given a folder, libheif 1.15 spins for ever in its stream reader.
#pragma once
#include <libheif/heif.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/file_read.hpp"
#include "base/result.hpp"

namespace lumora::thumbnail {

// Must outlive the context it was read into.
class HeifFileSource {
 public:
  explicit HeifFileSource(FileHandle file) : file_(std::move(file)) {}
  const FileHandle& file() const { return file_; }
  std::uint64_t position = 0;

 private:
  FileHandle file_;
};

// Opens `path` as a regular file and reads the context from it. The error is
// the cause text ("not a regular file", the library's message).
Result<std::unique_ptr<HeifFileSource>> read_heif_context_from_path(heif_context* ctx,
                                                                     const std::filesystem::path& path);

}  // namespace lumora::thumbnail
