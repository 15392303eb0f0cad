#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumora {
namespace {

// The standard's own vectors cover every length of the last group; a longer
// text of every byte value then goes through the decoder and back.
TEST(Base64, EncodesEachTailLengthAndRoundTrips) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) EXPECT_EQ(base64_encode(std::string_view(plain)), encoded) << plain;

  std::string all;
  for (int round = 0; round < 3; ++round)
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  for (std::size_t n : {all.size(), all.size() - 1, all.size() - 2}) {
    const std::string text = all.substr(0, n);
    const std::string encoded = base64_encode(std::string_view(text));
    EXPECT_EQ(encoded.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(base64_decode_string(encoded), text) << n;
  }
}

}  // namespace
}  // namespace lumora
