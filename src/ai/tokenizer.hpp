// Our reader of `tokenizer.json` files and the BPE tokenizer they describe:
// byte-level BPE (GPT-2 style: bytes mapped onto printable characters, the
// GPT-2 split pattern) and BPE with byte fallback over "▁" (SentencePiece
// style), the normalizers, pre-tokenizers (Split patterns as text or as
// ICU regular expressions), post-processors and decoders such files use,
// and added tokens.
//
// The file is read through a SAX handler: the vocabulary and the merges go
// straight into their tables and only the small rest becomes a JSON value.
// Strings, nesting and ids are capped, so a damaged file is an error, never
// a huge allocation, and every id the tables hold has a token behind it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace lumora::ai {

// A real multilingual tokenizer file is about 35 MB.
inline constexpr std::uint64_t TOKENIZER_MAX_BYTES = 128ull << 20;
// Longest string (token, merge, pattern) a tokenizer file may hold.
inline constexpr std::size_t TOKENIZER_MAX_STRING = 64u << 10;
inline constexpr std::size_t TOKENIZER_MAX_DEPTH = 32;
// Regular expressions of the normalizers and pre-tokenizers: real files hold
// one or two of under 200 bytes. A match may take TOKENIZER_REGEX_STEPS of
// the engine's steps (about milliseconds) and a backtrack stack of
// TOKENIZER_REGEX_STACK bytes; past either the text is refused.
inline constexpr std::size_t TOKENIZER_MAX_PATTERN = 4096;
inline constexpr std::size_t TOKENIZER_MAX_PATTERNS = 64;
inline constexpr std::int32_t TOKENIZER_REGEX_STEPS = 1000;
inline constexpr std::int32_t TOKENIZER_REGEX_STACK = 1 << 20;
// Largest token id: real vocabularies stay far below.
inline constexpr std::uint32_t TOKENIZER_MAX_ID = (1u << 24) - 1;

class Tokenizer {
 public:
  // Reads the file through src/base/file_read (regular files only, capped).
  static Result<Tokenizer> load(const std::filesystem::path& path);
  static Result<Tokenizer> parse(std::string_view json_text);

  // The ids of one text (valid UTF-8). With `add_special` the
  // post-processor's tokens are added, then truncation and padding apply.
  Result<std::vector<std::uint32_t>> encode(std::string_view text, bool add_special) const;
  // The text of `ids`; an id without a token is an error.
  Result<std::string> decode(std::span<const std::uint32_t> ids, bool skip_special) const;

  std::optional<std::uint32_t> token_to_id(std::string_view token) const;
  // Size of the id table (largest id + 1).
  std::size_t id_count() const;

  struct Impl;

 private:
  explicit Tokenizer(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace lumora::ai
