/*
 * Feeds JSON text from a descriptor or from memory through the get area of std::streambuf, and
 * rewords the JSON library's syntax errors. underflow() refills the buffer and first folds the
 * consumed bytes into line_ and col_, so position() has to scan only the current buffer.
 */
#include "base/json_stream.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace lumora {

JsonByteSource::JsonByteSource(int fd) : fd_(fd), buf_(JSON_STREAM_BUFFER_BYTES) {
  // An empty get area makes the first read go through underflow().
  setg(buf_.data(), buf_.data(), buf_.data());
}

// Copies the text, so the view may end before the source does.
JsonByteSource::JsonByteSource(std::string_view text) : buf_(text.begin(), text.end()) {
  setg(buf_.data(), buf_.data(), buf_.data() + buf_.size());
}

JsonByteSource::~JsonByteSource() {
  if (fd_ >= 0) ::close(fd_);
}

std::pair<std::uint64_t, std::uint64_t> JsonByteSource::position() const {
  std::uint64_t line = line_, col = col_;
  for (const char* p = eback(); p < gptr(); ++p) {
    if (*p == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  return {line, col};
}

std::string JsonByteSource::at(std::string_view message) const {
  auto [line, col] = position();
  return fmt::format("{} at line {} column {}", message, line, col);
}

bool JsonByteSource::starts_with_bom() {
  if (gptr() == egptr() && underflow() == traits_type::eof()) return false;
  const auto avail = static_cast<std::size_t>(egptr() - gptr());
  return avail >= 3 && static_cast<unsigned char>(gptr()[0]) == 0xEF &&
         static_cast<unsigned char>(gptr()[1]) == 0xBB && static_cast<unsigned char>(gptr()[2]) == 0xBF;
}

JsonByteSource::int_type JsonByteSource::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (fd_ < 0) return traits_type::eof();  // a text in memory is read whole
  // Must run before the read overwrites the bytes being counted.
  auto [line, col] = position();
  line_ = line;
  col_ = col;
  // A failed read is not retried; it stays an end of input, and read_error() tells the two apart.
  if (read_errno_ != 0) return traits_type::eof();
  ssize_t n;
  do {
    n = ::read(fd_, buf_.data(), buf_.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    read_errno_ = errno;
    n = 0;
  }
  // With n == 0 the area is left empty, so a further call at the end does not count the same bytes
  // twice.
  setg(buf_.data(), buf_.data(), buf_.data() + n);
  if (n == 0) return traits_type::eof();
  return traits_type::to_int_type(*gptr());
}

std::string json_syntax_message(const std::string& what, const std::vector<char>& open) {
  auto has = [&what](std::string_view s) { return what.find(s) != std::string::npos; };
  if (has("missing closing quote")) return "EOF while parsing a string";
  if (has("unexpected end of input")) {
    if (open.empty()) return "EOF while parsing a value";
    return open.back() == '[' ? "EOF while parsing a list" : "EOF while parsing an object";
  }
  if (has("control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
  if (has("surrogate")) return "lone leading surrogate in hex escape";
  if (has("ill-formed UTF-8")) return "invalid unicode code point";
  if (has("after backslash") || has("must be followed by 4 hex digits")) return "invalid escape";
  if (has("invalid number")) return "invalid number";
  if (has("invalid literal")) return "expected value";
  // A closing bracket where a value or key must come follows a comma.
  if (!open.empty() && (has("unexpected ']'") || has("unexpected '}'")) &&
      (has("while parsing value") || has("while parsing object key")))
    return "trailing comma";
  // This phrase and the separator one both contain "while parsing object", so they must be tested
  // before the plain form below.
  if (has("while parsing object key")) return "key must be a string";
  if (has("while parsing object separator")) return "expected `:`";
  if (has("while parsing array")) return "expected `,` or `]`";
  if (has("while parsing object")) return "expected `,` or `}`";
  return "expected value";
}

}  // namespace lumora
