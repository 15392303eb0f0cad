// XMP packet reader over pugixml. pugixml parses without its DOCTYPE node and
// without its own escape handling: entities are decoded here, so an unknown
// entity loses only its own text or attribute, and no entity is ever expanded
// from a declaration. Namespace scopes are ours, kept on an explicit stack;
// the tree walk is iterative, so deep nesting costs memory, never stack.
#include "metadata/xmp.hpp"

#include <charconv>
#include <unordered_map>

#include <pugixml.hpp>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "metadata/text.hpp"

namespace lumora::metadata {

namespace {

constexpr std::string_view XMP_TARGET = "lumora_lib::metadata::xmp";
constexpr std::string_view NS_XML = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view NS_XMLNS = "http://www.w3.org/2000/xmlns/";
constexpr std::string_view NS_DC = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view NS_DIGIKAM = "http://www.digikam.org/ns/1.0/";
constexpr std::string_view NS_LR = "http://ns.adobe.com/lightroom/1.0/";
constexpr std::string_view NS_XMP = "http://ns.adobe.com/xap/1.0/";
constexpr std::string_view NS_PHOTOSHOP = "http://ns.adobe.com/photoshop/1.0/";

enum class Prop { None, Subject, DigiKam, Lightroom, Description, Creator };

// The five predefined entities and character references; anything else
// (an unknown or unterminated reference, an invalid code point) fails.
std::optional<std::string> unescape(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out.push_back(s[i++]);
      continue;
    }
    const std::size_t semi = s.find(';', i + 1);
    if (semi == std::string_view::npos) return std::nullopt;
    const std::string_view name = s.substr(i + 1, semi - i - 1);
    if (name == "lt") out.push_back('<');
    else if (name == "gt") out.push_back('>');
    else if (name == "amp") out.push_back('&');
    else if (name == "apos") out.push_back('\'');
    else if (name == "quot") out.push_back('"');
    else if (name.size() >= 2 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
      append_utf8(out, cp);
    } else {
      return std::nullopt;
    }
    i = semi + 1;
  }
  return out;
}

std::optional<std::string> clean(std::string_view raw) {
  auto u = unescape(raw);
  if (!u) return std::nullopt;
  return std::string(trim_unicode_ws(decode_utf8_lossy(*u)));
}

// Decimal 32-bit signed integer: optional sign, digits only.
std::optional<std::int32_t> parse_i32(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return std::nullopt;
  std::int32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

struct ParseFailure {
  std::string message;
};

// Namespace scopes: per prefix a stack of bindings, and per open element the
// prefixes it declared, so look-ups and pops cost O(1) however deep the
// nesting and however many declarations it carries.
class Scopes {
 public:
  // Opens a scope with the element's xmlns declarations; false on a binding
  // that XML namespaces forbid.
  bool push(const pugi::xml_node& el, std::string& error) {
    declared_.push_back(0);
    for (const auto& a : el.attributes()) {
      const std::string_view name = a.name();
      if (name == "xmlns") {
        bind("", a.value());
      } else if (name.substr(0, 6) == "xmlns:") {
        const std::string_view prefix = name.substr(6);
        const std::string_view uri = a.value();
        if (prefix.empty() || uri.empty() || prefix == "xmlns" || (prefix == "xml") != (uri == NS_XML) ||
            uri == NS_XMLNS) {
          error = "invalid namespace binding of prefix '" + std::string(prefix) + "'";
          return false;
        }
        bind(prefix, uri);
      }
    }
    return true;
  }
  void pop() {
    for (std::size_t n = declared_.back(); n > 0; --n) {
      auto it = bindings_.find(order_.back());
      it->second.pop_back();
      order_.pop_back();
    }
    declared_.pop_back();
  }

  // The namespace of a prefix ("" = default); nothing when unbound.
  std::optional<std::string_view> lookup(std::string_view prefix) const {
    if (prefix == "xml") return NS_XML;
    auto it = bindings_.find(std::string(prefix));
    if (it != bindings_.end() && !it->second.empty()) return std::string_view(it->second.back());
    if (prefix.empty()) return std::string_view();  // no default namespace
    return std::nullopt;
  }

 private:
  void bind(std::string_view prefix, std::string_view uri) {
    bindings_[std::string(prefix)].emplace_back(uri);
    order_.emplace_back(prefix);
    ++declared_.back();
  }
  std::unordered_map<std::string, std::vector<std::string>> bindings_;
  std::vector<std::string> order_;       // declared prefixes, innermost last
  std::vector<std::size_t> declared_;    // per open element: how many it declared
};

std::pair<std::string_view, std::string_view> split_qname(std::string_view q) {
  const std::size_t colon = q.find(':');
  if (colon == std::string_view::npos) return {"", q};
  return {q.substr(0, colon), q.substr(colon + 1)};
}

class Reader {
 public:
  XmpFields fields;

  // Returns false (with `error`) when the packet must be dropped.
  bool element_start(const pugi::xml_node& el, std::string& error) {
    if (!scopes_.push(el, error)) return false;
    const auto [prefix, local] = split_qname(el.name());
    const auto ns = scopes_.lookup(prefix);
    if (!ns) {
      error = "unknown namespace prefix '" + std::string(prefix) + "'";
      return false;
    }
    for (const auto& a : el.attributes()) attribute(a);
    if (local == "li") {
      if (current_ == Prop::Description) {
        accept_language_ = true;
        for (const auto& a : el.attributes()) {
          const std::string_view n = a.name();
          if (n.size() >= 5 && n.substr(n.size() - 5) == ":lang") {
            auto v = clean(a.value());
            if (v && *v != "x-default") accept_language_ = false;
          }
        }
      }
      in_item_ = true;
    } else if (Prop p = element_prop(*ns, local); p != Prop::None) {
      current_ = p;
      pending_creators_.clear();
    }
    return true;
  }

  void element_end(const pugi::xml_node& el) {
    const auto [prefix, local] = split_qname(el.name());
    const auto ns = scopes_.lookup(prefix);
    if (local == "li") {
      in_item_ = false;
    } else if (ns && element_prop(*ns, local) != Prop::None) {
      if (current_ == Prop::Creator && !pending_creators_.empty()) {
        std::string joined;
        for (const auto& c : pending_creators_) {
          if (!joined.empty()) joined += ", ";
          joined += c;
        }
        fields.creator = std::move(joined);
      }
      current_ = Prop::None;
    }
    scopes_.pop();
  }

  // A text node; `parent` is its element, still open.
  void text(std::string_view raw, const pugi::xml_node& parent) {
    if (!in_item_) {
      const auto [prefix, local] = split_qname(parent.name());
      if (const auto ns = scopes_.lookup(prefix)) simple_property(*ns, local, raw);
      return;
    }
    auto t = clean(raw);
    if (!t || t->empty()) return;
    switch (current_) {
      case Prop::Subject: fields.subjects.push_back(std::move(*t)); break;
      case Prop::DigiKam: add_path(fields.digiKamPaths, *t, '/'); break;
      case Prop::Lightroom: add_path(fields.lightroomPaths, *t, '|'); break;
      case Prop::Description:
        if (!fields.description && accept_language_) fields.description = std::move(*t);
        break;
      case Prop::Creator: pending_creators_.push_back(std::move(*t)); break;
      case Prop::None: break;
    }
  }

 private:
  static Prop element_prop(std::string_view ns, std::string_view local) {
    if (ns == NS_DC) {
      if (local == "subject") return Prop::Subject;
      if (local == "creator") return Prop::Creator;
      if (local == "description") return Prop::Description;
    } else if (ns == NS_DIGIKAM && local == "TagsList") {
      return Prop::DigiKam;
    } else if (ns == NS_LR && local == "hierarchicalSubject") {
      return Prop::Lightroom;
    }
    return Prop::None;
  }

  void attribute(const pugi::xml_attribute& a) {
    const auto [prefix, local] = split_qname(a.name());
    if (prefix.empty()) return;  // unprefixed attributes have no namespace
    const auto ns = scopes_.lookup(prefix);
    if (ns) simple_property(*ns, local, a.value());
  }

  // xmp:CreatorTool, xmp:Rating and photoshop:Source, from an attribute or
  // from the text of an element of that name (RDF allows both forms).
  void simple_property(std::string_view ns, std::string_view local, std::string_view raw) {
    if (ns == NS_XMP && local == "CreatorTool") {
      auto v = clean(raw);
      if (v && !v->empty()) fields.creatorTool = std::move(*v);
    } else if (ns == NS_XMP && local == "Rating") {
      auto v = clean(raw);
      if (!v) return;
      if (auto r = parse_i32(*v)) fields.rating = *r;
    } else if (ns == NS_PHOTOSHOP && local == "Source") {
      auto v = clean(raw);
      if (v && !v->empty()) fields.source = std::move(*v);
    }
  }

  static void add_path(std::vector<TagPath>& out, std::string_view text, char sep) {
    TagPath path;
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find(sep, start);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view level = trim_unicode_ws(text.substr(start, end - start));
      if (!level.empty()) path.emplace_back(level);
      start = end + 1;
    }
    if (!path.empty()) out.push_back(std::move(path));
  }

  Scopes scopes_;
  Prop current_ = Prop::None;
  bool in_item_ = false;
  bool accept_language_ = true;
  std::vector<std::string> pending_creators_;
};

}  // namespace

XmpFields parse_xmp_packet(std::string_view bytes) {
  const std::size_t lt = bytes.find('<');
  if (lt != std::string_view::npos) bytes.remove_prefix(lt);

  // No parse_doctype, parse_escapes, parse_cdata, parse_comments or parse_pi:
  // only elements, attributes and text are kept.
  constexpr unsigned OPTIONS = pugi::parse_minimal | pugi::parse_eol | pugi::parse_wconv_attribute;
  pugi::xml_document doc;
  const pugi::xml_parse_result res = doc.load_buffer(bytes.data(), bytes.size(), OPTIONS, pugi::encoding_utf8);
  if (!res) {
    log::warn(XMP_TARGET, "[xmp] parse error: {} at offset {}", res.description(), res.offset);
    return {};
  }

  Reader reader;
  std::string error;
  // Iterative pre/post-order walk.
  struct Item {
    pugi::xml_node node;
    bool entered;
  };
  std::vector<Item> stack;
  for (auto child = doc.last_child(); child; child = child.previous_sibling()) stack.push_back({child, false});
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    const pugi::xml_node node = item.node;
    if (node.type() == pugi::node_pcdata) {
      reader.text(node.value(), node.parent());
      continue;
    }
    if (node.type() != pugi::node_element) continue;
    if (item.entered) {
      reader.element_end(node);
      continue;
    }
    if (!reader.element_start(node, error)) {
      log::warn(XMP_TARGET, "[xmp] parse error: {}", error);
      return {};
    }
    stack.push_back({node, true});
    for (auto child = node.last_child(); child; child = child.previous_sibling()) stack.push_back({child, false});
  }
  return std::move(reader.fields);
}

}  // namespace lumora::metadata
