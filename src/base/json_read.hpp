// Reading typed values out of JSON values, with lumora's own error texts:
// "invalid type: string \"x\", expected a boolean",
// "invalid value: integer `-1`, expected u32". A library's own messages never
// reach the interface.
#pragma once
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace lumora::json_read {

// How a found value is named in "invalid type: <found>, expected <wanted>".
std::string describe(const nlohmann::json& v);
std::string invalid_type(const nlohmann::json& found, std::string_view expected);

// The second parameter lets enable_if select whole families, integers and floats, by partial
// specialisation. A T that matches none stays incomplete and fails to compile.
template <class T, class = void>
struct Reader;  // specialise: static Result<T> read(const json&); static std::string expected();

template <class T>
Result<T> read(const nlohmann::json& v) {
  return Reader<T>::read(v);
}

// Nothing is coerced: 0, 1 and "true" are type errors. The kind is tested before get(), which
// would throw on a mismatch.
template <>
struct Reader<bool> {
  static std::string expected() { return "a boolean"; }
  static Result<bool> read(const nlohmann::json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return err(invalid_type(v, expected()));
  }
};

template <>
struct Reader<std::string> {
  static std::string expected() { return "a string"; }
  static Result<std::string> read(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    return err(invalid_type(v, expected()));
  }
};

template <>
struct Reader<std::filesystem::path> {
  static std::string expected() { return "path string"; }
  static Result<std::filesystem::path> read(const nlohmann::json& v) {
    if (v.is_string()) return std::filesystem::path(v.get<std::string>());
    return err(invalid_type(v, expected()));
  }
};

// The last branch takes whatever is not named above it, std::int64_t included.
template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}

// Tells two failures apart: a whole number outside T's range is an invalid value, while anything
// else, 1.0 included, is an invalid type.
template <class T>
struct Reader<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::string expected() { return std::string(int_name<T>()); }
  static Result<T> read(const nlohmann::json& v) {
    // Must come before the signed test, because is_number_integer() is also true for unsigned
    // values and reading one above the int64 maximum as signed would wrap. For T = uint8_t, 300 >
    // 255 gives "invalid value: integer `300`, expected u8".
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
      return err("invalid value: integer `" + std::to_string(u) + "`, expected " + expected());
    }
    if (v.is_number_integer()) {
      auto i = v.get<std::int64_t>();
      bool fits;
      if constexpr (std::is_signed_v<T>) {
        fits = i >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
               i <= static_cast<std::int64_t>(std::numeric_limits<T>::max());
      } else {
        // The sign is checked first: cast to uint64, -1 would become the largest value and fit a
        // u64.
        fits = i >= 0 && static_cast<std::uint64_t>(i) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
      }
      if (fits) return static_cast<T>(i);
      return err("invalid value: integer `" + std::to_string(i) + "`, expected " + expected());
    }
    return err(invalid_type(v, expected()));
  }
};

// Whole numbers are accepted too, so 3 reads as 3.0; large ones may round.
template <class T>
struct Reader<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static std::string expected() { return std::is_same_v<T, float> ? "f32" : "f64"; }
  static Result<T> read(const nlohmann::json& v) {
    if (v.is_number()) return v.get<T>();
    return err(invalid_type(v, expected()));
  }
};

// Passes a copy through unchanged, null included, so this reader cannot fail.
template <>
struct Reader<nlohmann::json> {
  static std::string expected() { return "any value"; }
  static Result<nlohmann::json> read(const nlohmann::json& v) { return v; }
};

// Stops at the first element that fails and returns that element's own error, without its index;
// the elements read so far are dropped.
template <class T>
struct Reader<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static Result<std::vector<T>> read(const nlohmann::json& v) {
    if (!v.is_array()) return err(invalid_type(v, expected()));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto r = Reader<T>::read(item);
      if (!r) return err(std::move(r).error());
      out.push_back(std::move(r).value());
    }
    return out;
  }
};

// Null gives an empty optional, even for T = nlohmann::json. Other values go to T's reader, so a
// mismatch names T's expected text and does not mention null.
template <class T>
struct Reader<std::optional<T>> {
  static std::string expected() { return Reader<T>::expected(); }
  static Result<std::optional<T>> read(const nlohmann::json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = Reader<T>::read(v);
    if (!r) return err(std::move(r).error());
    return std::optional<T>(std::move(r).value());
  }
};

}  // namespace lumora::json_read
