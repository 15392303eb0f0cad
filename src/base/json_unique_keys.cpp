/*
 * Builds a JSON value from nlohmann's SAX events, so that a repeated key can stop the parse at
 * once. The builder writes straight into the result through references: container events push onto
 * a stack, and each value is attached to the container on top. A callback that answers false ends
 * the parse, after which the partly built value is replaced by a discarded one.
 */
#include "base/json_unique_keys.hpp"

#include <vector>

namespace lumora {
namespace {

using json = nlohmann::json;

// The general parser's value builder, with the insert of a key that is
// already there refused.
class Builder {
 public:
  Builder(json& root, std::optional<std::string>& repeated) : root_(root), repeated_(repeated) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(json::number_integer_t v) { return put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return put(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(v); }
  bool string(json::string_t& v) { return put(std::move(v)); }
  bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }
  bool start_object(std::size_t) {
    json* at = place(json::value_t::object);
    stack_.push_back(at);
    return true;
  }
  bool key(json::string_t& k) {
    // Creates the member as null; the value event that follows fills it through slot_. The key is
    // passed as an lvalue and so copied, which leaves k intact for the report below.
    auto [it, inserted] = stack_.back()->get_ref<json::object_t&>().try_emplace(k);
    if (!inserted) {
      repeated_ = k;
      return false;
    }
    slot_ = &it->second;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    json* at = place(json::value_t::array);
    stack_.push_back(at);
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  template <class V>
  bool put(V&& v) {
    place(std::forward<V>(v));
    return true;
  }
  template <class V>
  json* place(V&& v) {
    if (stack_.empty()) {
      root_ = json(std::forward<V>(v));
      return &root_;
    }
    json* top = stack_.back();
    if (top->is_array()) {
      auto& a = top->get_ref<json::array_t&>();
      // Growing the array may move its elements, but no pointer on the stack is lost: a nested
      // container is popped before its parent gets another element.
      a.emplace_back(std::forward<V>(v));
      return &a.back();
    }
    *slot_ = json(std::forward<V>(v));
    return slot_;
  }

  json& root_;
  std::optional<std::string>& repeated_;
  std::vector<json*> stack_;
  json* slot_ = nullptr;
};

}  // namespace

UniqueKeysValue parse_refusing_repeated_keys(std::string_view text) {
  UniqueKeysValue out;
  Builder builder(out.value, out.repeated_key);
  const char* begin = text.data();
  // Trailing text after the value also fails here, since sax_parse is strict by default.
  if (!json::sax_parse(begin, begin + text.size(), &builder)) out.value = json(json::value_t::discarded);
  return out;
}

}  // namespace lumora
