// Small file and byte helpers shared by the thumbnail-folder and decoder
// tests.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

namespace lumora::thumbnail::fixtures {

// True when anything (a link included) is at `p`.
inline bool present(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found;
}

// Writes the bytes, creating the parent folders.
inline void write_bytes(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
inline void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  write_bytes(p, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

inline void put_le32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace lumora::thumbnail::fixtures
