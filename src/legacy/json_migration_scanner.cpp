#include "legacy/json_migration_scanner.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <streambuf>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "base/json_stream.hpp"
#include "base/json_strict.hpp"

namespace lumora::legacy {

using namespace db;

// ---- buffered file with line and column ------------------------------------

using StoreBuf = JsonByteSource;

struct StoreSource::Impl {
  explicit Impl(int fd) : buf(fd) {}
  StoreBuf buf;

  std::string at(std::string message) const { return buf.at(message); }
};

Result<std::unique_ptr<StoreSource>, MigrationError> StoreSource::open(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err{MigrationError::io(std::error_code(errno, std::generic_category()))};
  return std::unique_ptr<StoreSource>(new StoreSource(std::make_unique<Impl>(fd)));
}

StoreSource::StoreSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StoreSource::~StoreSource() = default;

// ---- shared parts of both passes -------------------------------------------

namespace {

using nlohmann::json;

std::string syntax_message(const std::string& what, const std::vector<char>& open) {
  return json_syntax_message(what, open);
}

std::string describe_scalar(const json& v) { return json_strict::describe(v); }

// The bytes one element's parser reads. Every parser after the first starts
// with RESUME_PREFIX, which puts it back inside the top-level array (the walk
// swallows its two events), then gets the byte the previous parser's lexer
// read past a number, then the file. Only file bytes move the position, so
// every parser stops exactly where one parser over the whole file would.
//
// String bodies are read here rather than by the JSON library, whose lexer
// would keep two growing copies of each (its token and the raw characters
// behind it): the parser sees an empty string and the handler takes the
// text from the feed. The checks, their order and the byte each failure
// stops at are the library's.
constexpr std::string_view RESUME_PREFIX = "[null";
constexpr int RESUME_EVENTS = 2;
constexpr int END = std::char_traits<char>::eof();

class ElementFeed {
 public:
  explicit ElementFeed(StoreBuf& buf) : buf_(buf) {}

  // Readies the feed for the next element's parser.
  void resume(bool replay_lookahead) {
    prefix_at_ = 0;
    replay_ = replay_lookahead ? last_ : END;
    string_open_ = false;
  }
  int peek() {
    if (prefix_at_ < RESUME_PREFIX.size()) return static_cast<unsigned char>(RESUME_PREFIX[prefix_at_]);
    if (replay_ != END) return replay_;
    if (string_open_) read_string_body();
    if (error_) return END;
    if (close_pending_) return '"';
    return buf_.sgetc();
  }
  bool at_end() {
    if (peek() != END) return false;
    last_ = END;  // a lookahead that met the end leaves nothing to replay
    return true;
  }
  void take() {
    if (prefix_at_ < RESUME_PREFIX.size()) {
      last_ = static_cast<unsigned char>(RESUME_PREFIX[prefix_at_++]);
      return;
    }
    if (replay_ != END) {
      last_ = replay_;
      replay_ = END;
    } else if (close_pending_) {
      close_pending_ = false;
      last_ = '"';
      return;
    } else {
      last_ = buf_.sbumpc();
    }
    // Outside a body every quote opens a string; its body is read when the
    // lexer asks for the byte after it (a quote read past a number is not).
    if (last_ == '"') string_open_ = true;
  }

  // The text of the string the parser just reported.
  std::string take_text() { return std::exchange(text_, std::string()); }
  // Whether bodies are kept (the counting pass only checks them).
  void keep_text(bool keep) { keep_ = keep; }
  const std::optional<std::string>& error() const { return error_; }

 private:
  void read_string_body();
  bool fail(std::string_view message) {
    error_ = std::string(message);
    return false;
  }
  void add(int c) {
    if (keep_) text_.push_back(static_cast<char>(c));
  }
  bool continuation(int lo, int hi) {
    const int c = buf_.sbumpc();
    if (c < lo || c > hi) return fail("invalid unicode code point");
    add(c);
    return true;
  }
  int hex4();
  bool escape();

  StoreBuf& buf_;
  std::size_t prefix_at_ = RESUME_PREFIX.size();  // the first parser reads the file from its start
  int replay_ = END;
  int last_ = END;  // the last byte handed out, END after a read at the end
  bool string_open_ = false;
  bool close_pending_ = false;
  bool keep_ = true;
  std::string text_;
  std::optional<std::string> error_;
};

// Four hex digits of a \u escape, -1 at the first other byte (taken).
int ElementFeed::hex4() {
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = buf_.sbumpc();
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool ElementFeed::escape() {
  const int c = buf_.sbumpc();
  switch (c) {
    case '"': add('"'); return true;
    case '\\': add('\\'); return true;
    case '/': add('/'); return true;
    case 'b': add('\b'); return true;
    case 'f': add('\f'); return true;
    case 'n': add('\n'); return true;
    case 'r': add('\r'); return true;
    case 't': add('\t'); return true;
    case 'u': break;
    default: return fail("invalid escape");
  }
  int cp = hex4();
  if (cp < 0) return fail("invalid escape");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (buf_.sbumpc() != '\\' || buf_.sbumpc() != 'u') return fail("lone leading surrogate in hex escape");
    const int low = hex4();
    if (low < 0) return fail("invalid escape");
    if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
    return fail("lone leading surrogate in hex escape");
  }
  std::uint8_t bytes[4];
  std::size_t n = 0;
  U8_APPEND_UNSAFE(bytes, n, cp);
  for (std::size_t i = 0; i < n; ++i) add(bytes[i]);
  return true;
}

void ElementFeed::read_string_body() {
  string_open_ = false;
  text_.clear();
  for (;;) {
    const int c = buf_.sbumpc();
    bool ok = true;
    if (c == END) {
      ok = fail("EOF while parsing a string");
    } else if (c == '"') {
      close_pending_ = true;
      return;
    } else if (c == '\\') {
      ok = escape();
    } else if (c < 0x20) {
      ok = fail("control character (\\u0000-\\u001F) found while parsing a string");
    } else if (c < 0x80) {
      add(c);
    } else if (c >= 0xC2 && c <= 0xDF) {
      add(c);
      ok = continuation(0x80, 0xBF);
    } else if (c >= 0xE0 && c <= 0xEF) {
      add(c);
      ok = continuation(c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) && continuation(0x80, 0xBF);
    } else if (c >= 0xF0 && c <= 0xF4) {
      add(c);
      ok = continuation(c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) && continuation(0x80, 0xBF) &&
           continuation(0x80, 0xBF);
    } else {
      ok = fail("invalid unicode code point");
    }
    if (!ok) return;
  }
}

// The JSON library's view of a feed; a null feed is the end.
struct FeedIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  ElementFeed* feed = nullptr;

  char operator*() const { return static_cast<char>(feed->peek()); }
  FeedIterator& operator++() {
    feed->take();
    return *this;
  }
  bool operator==(const FeedIterator& other) const { return done() == other.done(); }
  bool done() const { return feed == nullptr || feed->at_end(); }
};

// Events common to both passes: the top level must be an array; errors keep
// our message and stop the parse.
struct HandlerBase {
  StoreSource::Impl* src;
  ElementFeed* feed = nullptr;
  std::string_view expected_top;
  std::vector<char> open;  // '[' or '{' per level, the top-level array first
  std::optional<std::string> error;
  bool finished = false;      // the top-level array closed
  bool element_done = false;  // an element is complete and its parser stopped
  bool after_number = false;  // that element was a number: its lexer read one byte past it

  bool fail(std::string message) {
    error = src->at(std::move(message));
    return false;
  }
  bool top_type_error(const std::string& found) {
    return fail(json_strict::invalid_type(found, expected_top));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (src->buf.read_error() != 0) return fail(std::strerror(src->buf.read_error()));
    if (feed->error()) return fail(*feed->error());
    return fail(syntax_message(ex.what(), open));
  }
  bool binary(json::binary_t&) { return fail("expected value"); }
  // Stops the parser at the end of an element.
  bool element_end(bool number) {
    element_done = true;
    after_number = number;
    return false;
  }
};

// Counting: builds nothing; the depth limit applies to the top-level array
// only, since elements are only scanned.
struct CountHandler : HandlerBase {
  bool scalar(const json& v, bool number) {
    if (open.empty()) return top_type_error(describe_scalar(v));
    return open.size() == 1 ? element_end(number) : true;
  }
  bool null() { return scalar(json(nullptr), false); }
  bool boolean(bool b) { return scalar(json(b), false); }
  bool number_integer(std::int64_t i) { return scalar(json(i), true); }
  bool number_unsigned(std::uint64_t u) { return scalar(json(u), true); }
  bool number_float(double d, const std::string&) { return scalar(json(d), true); }
  bool string(std::string& s) {
    if (open.empty()) return top_type_error(json_strict::describe_string(s));
    return open.size() == 1 ? element_end(false) : true;
  }
  bool start_object(std::size_t) {
    if (open.empty()) return top_type_error("map");
    open.push_back('{');
    return true;
  }
  bool key(std::string&) { return true; }
  bool start_array(std::size_t) {
    if (open.empty()) feed->keep_text(false);  // only a top-level string is ever shown
    open.push_back('[');
    return true;
  }
  bool end_container() {
    open.pop_back();
    if (open.empty()) {
      finished = true;
      return true;
    }
    return open.size() == 1 ? element_end(false) : true;
  }
  bool end_object() { return end_container(); }
  bool end_array() { return end_container(); }
};

// Import: builds one element at a time.
struct ImportHandler : HandlerBase {
  json element;
  std::vector<json*> stack;  // containers of the element being built
  json* slot = nullptr;      // where the next object member goes

  // Places a finished value (scalar or a new container) and returns it.
  json* place(json&& v) {
    if (stack.empty()) {
      element = std::move(v);
      return &element;
    }
    json& parent = *stack.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    *slot = std::move(v);
    return slot;
  }
  bool scalar(json&& v, bool number) {
    if (open.empty()) return top_type_error(describe_scalar(v));
    place(std::move(v));
    return open.size() == 1 ? element_end(number) : true;
  }
  bool null() { return scalar(json(nullptr), false); }
  bool boolean(bool b) { return scalar(json(b), false); }
  bool number_integer(std::int64_t i) { return scalar(json(i), true); }
  bool number_unsigned(std::uint64_t u) { return scalar(json(u), true); }
  bool number_float(double d, const std::string&) { return scalar(json(d), true); }
  bool string(std::string& s) {
    if (open.empty()) return top_type_error(json_strict::describe_string(s));
    return scalar(json(std::move(s)), false);
  }
  bool open_level(char kind) {
    if (open.size() + 1 >= STORE_NESTING_LIMIT) return fail("recursion limit exceeded");
    open.push_back(kind);
    return true;
  }
  bool start_object(std::size_t) {
    if (open.empty()) return top_type_error("map");
    if (!open_level('{')) return false;
    stack.push_back(place(json::object()));
    return true;
  }
  bool key(std::string& k) {
    slot = &(*stack.back())[k];  // a repeated key keeps the later value
    return true;
  }
  bool start_array(std::size_t) {
    if (open.empty()) {
      open.push_back('[');
      return true;
    }
    if (!open_level('[')) return false;
    stack.push_back(place(json::array()));
    return true;
  }
  bool end_container() {
    open.pop_back();
    if (open.empty()) {
      finished = true;
      return true;
    }
    stack.pop_back();
    return open.size() == 1 ? element_end(false) : true;
  }
  bool end_object() { return end_container(); }
  bool end_array() { return end_container(); }
};

// One element parser's events, less those of the resume prefix.
template <class H>
struct ElementSax {
  H& h;
  int skip;

  bool swallow() { return skip > 0 && skip-- > 0; }
  bool null() { return swallow() || h.null(); }
  bool boolean(bool b) { return swallow() || h.boolean(b); }
  bool number_integer(std::int64_t i) { return swallow() || h.number_integer(i); }
  bool number_unsigned(std::uint64_t u) { return swallow() || h.number_unsigned(u); }
  bool number_float(double d, const std::string& s) { return swallow() || h.number_float(d, s); }
  bool string(std::string& s) {
    s = h.feed->take_text();
    return swallow() || h.string(s);
  }
  bool binary(json::binary_t& b) { return swallow() || h.binary(b); }
  bool start_object(std::size_t n) { return swallow() || h.start_object(n); }
  bool key(std::string& k) {
    k = h.feed->take_text();
    return swallow() || h.key(k);
  }
  bool end_object() { return swallow() || h.end_object(); }
  bool start_array(std::size_t n) { return swallow() || h.start_array(n); }
  bool end_array() { return swallow() || h.end_array(); }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& ex) {
    return h.parse_error(at, token, ex);
  }
};

// Reads the store with a fresh parser per element: the JSON library's lexer
// keeps a copy of the longest token it has read for as long as it lives, so
// one huge text would otherwise stay resident for the rest of the pass.
// `next` runs after each element's parser is gone and returns whether to go
// on. Returns with `h.error`, `h.finished`, or neither when `next` stopped
// or the parse ended early.
template <class H, class Next>
void parse_elements(StoreSource::Impl& src, H& h, Next&& next) {
  ElementFeed feed(src.buf);
  h.feed = &feed;
  for (int skip = 0;; skip = RESUME_EVENTS) {
    h.element_done = false;
    {
      ElementSax<H> sax{h, skip};
      json::sax_parse(FeedIterator{&feed}, FeedIterator{}, &sax, json::input_format_t::json, /*strict=*/false);
    }
    if (h.error || h.finished || !h.element_done) return;
    feed.resume(h.after_number);
    if (!next()) return;
  }
}

bool bom_refused(StoreSource::Impl& src, HandlerBase& h) {
  if (!src.buf.starts_with_bom()) return false;
  h.error = "expected value at line 1 column 1";
  return true;
}

}  // namespace

Result<std::uint64_t, MigrationError> count_store_entities(const std::filesystem::path& source) {
  auto opened = StoreSource::open(source);
  if (!opened) return Err{std::move(opened.error())};
  auto& src = (*opened)->impl();
  CountHandler h;
  h.src = &src;
  h.expected_top = "a JSON array";
  if (bom_refused(src, h)) return Err{MigrationError::json(*h.error)};
  std::uint64_t count = 0;
  parse_elements(src, h, [&count] {
    ++count;
    return true;
  });
  if (h.error) return Err{MigrationError::json(*h.error)};
  if (!h.finished) return Err{MigrationError::json(src.at("EOF while parsing a value"))};
  return count;
}

Result<bool, std::string> walk_store_elements(StoreSource& source, const ElementHandler& element,
                                              const EndHandler& at_end) {
  auto& src = source.impl();
  ImportHandler h;
  h.src = &src;
  h.expected_top = "a JSON array of entities";
  if (bom_refused(src, h)) return err(*h.error);
  std::uint64_t number = 0;
  bool stopped = false;
  parse_elements(src, h, [&] {
    auto r = element(std::exchange(h.element, json()), ++number);
    if (!r) return h.fail(std::move(r.error()));
    stopped = *r == WalkStep::Stop;
    return !stopped;
  });
  if (h.error) return err(*h.error);
  if (stopped) return false;
  if (!h.finished) return err(src.at("EOF while parsing a value"));
  if (auto r = at_end(); !r) return err(src.at(std::move(r.error())));
  return true;
}

}  // namespace lumora::legacy
