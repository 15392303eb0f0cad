// Streaming JSON: a buffered byte source that knows its line and column,
// our wording for the JSON library's syntax failures, and a frame for SAX
// readers that tracks the open containers with a depth limit. The legacy
// store conversion and the library importers read through it; nothing here
// recurses, so a file nested deeper than the call stack allows is safe.
#pragma once
#include <cstdint>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora {

inline constexpr std::size_t JSON_STREAM_BUFFER_BYTES = 65'536;

// Reads a file descriptor (owned, closed at the end) through one buffer of
// JSON_STREAM_BUFFER_BYTES, or a text held in memory.
class JsonByteSource : public std::streambuf {
 public:
  explicit JsonByteSource(int fd);
  explicit JsonByteSource(std::string_view text);
  ~JsonByteSource() override;
  JsonByteSource(const JsonByteSource&) = delete;
  JsonByteSource& operator=(const JsonByteSource&) = delete;

  // 1-based line; the column counts the bytes consumed on it.
  std::pair<std::uint64_t, std::uint64_t> position() const;
  // "<message> at line L column C".
  std::string at(std::string_view message) const;
  // errno of a failed read, 0 when none.
  int read_error() const { return read_errno_; }
  // Whether the source begins with EF BB BF; consumes nothing.
  bool starts_with_bom();

 protected:
  int_type underflow() override;

 private:
  int fd_ = -1;
  std::vector<char> buf_;
  std::uint64_t line_ = 1;
  std::uint64_t col_ = 0;
  int read_errno_ = 0;
};

// Our text for the JSON library's failure `what`, given the containers open
// at the failure ('[' or '{' each, outermost first).
std::string json_syntax_message(const std::string& what, const std::vector<char>& open);

// The open containers of a SAX reader. `push` refuses a level at `limit`
// ("recursion limit exceeded").
class JsonDepthFrame {
 public:
  explicit JsonDepthFrame(std::size_t limit) : limit_(limit) {}
  bool push(char kind) {
    if (open_.size() + 1 >= limit_) return false;
    open_.push_back(kind);
    return true;
  }
  void pop() { open_.pop_back(); }
  std::size_t depth() const { return open_.size(); }
  bool empty() const { return open_.empty(); }
  const std::vector<char>& open() const { return open_; }

 private:
  std::size_t limit_;
  std::vector<char> open_;
};

}  // namespace lumora
