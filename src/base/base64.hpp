#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

// Standard base64 with padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Strict standard base64: the length a multiple of 4, "=" only as the
// canonical padding of the last group, zero spare bits. Writes the first
// out.size() decoded bytes (the rest are checked, not kept) and gives the
// whole decoded length; nothing for any other text.
std::optional<std::size_t> base64_decode_into(std::string_view text, std::span<std::uint8_t> out);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// The same, the bytes kept in a string.
std::optional<std::string> base64_decode_string(std::string_view text);

}  // namespace lumora
