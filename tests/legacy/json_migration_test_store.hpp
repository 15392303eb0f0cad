// Legacy stores for the conversion tests, generated as text.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace lumora::test {

// {"id":"e<i>","kind":"tag",...} with a searchable name.
inline std::string legacy_tag(std::uint64_t i) {
  return R"({"id":"e)" + std::to_string(i) + R"(","kind":"tag","createdAt":"2024-01-01T00:00:00.000Z",)"
         R"("updatedAt":"2024-01-02T00:00:00.000Z","name":"Tag )" + std::to_string(i) + R"("})";
}

// "[" + element(1) + "," + ... + element(n) + "]".
inline std::string legacy_store(std::uint64_t n,
                                const std::function<std::string(std::uint64_t)>& element = legacy_tag) {
  // An n of 0 gives "[]". The newline after each comma puts element k on line k, as long as no
  // element holds a newline itself.
  std::string out = "[";
  for (std::uint64_t i = 1; i <= n; ++i) {
    if (i > 1) out += ",\n";
    out += element(i);
  }
  out += "]";
  return out;
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  // Missing parent directories are made first, because opening a stream for writing creates the
  // file but not the directories above it.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace lumora::test
