/*
 * Keeps the offers in a vector, with one mutex around each call. A non-empty failure text is
 * checked first and turns reads and writes alike into errors, leaving the offers untouched.
 */
#include "platform/clipboard.hpp"

namespace lumora::platform {

Result<std::vector<std::string>> MemoryClipboard::types() {
  std::lock_guard lock(mu_);
  if (!failure_.empty()) return err(failure_);
  std::vector<std::string> out;
  for (const auto& o : offers_) out.push_back(o.type);
  return out;
}

Result<std::string> MemoryClipboard::read(const std::string& type, std::size_t max_bytes) {
  std::lock_guard lock(mu_);
  if (!failure_.empty()) return err(failure_);
  for (const auto& o : offers_) {
    if (o.type != type) continue;
    // The limit is inclusive: 4 bytes pass with max_bytes 4, while 5 are an error and are not cut
    // short.
    if (o.bytes.size() > max_bytes) return err("the clipboard holds more than " + std::to_string(max_bytes) + " bytes");
    return o.bytes;
  }
  return err("the clipboard holds no " + type);
}

Status MemoryClipboard::set(std::vector<ClipboardOffer> offers) {
  std::lock_guard lock(mu_);
  if (!failure_.empty()) return err(failure_);
  offers_ = std::move(offers);
  return {};
}

Status MemoryClipboard::clear() {
  std::lock_guard lock(mu_);
  if (!failure_.empty()) return err(failure_);
  offers_.clear();
  return {};
}

// An empty text ends the failure, and the earlier offers are readable again.
void MemoryClipboard::fail_with(std::string text) {
  std::lock_guard lock(mu_);
  failure_ = std::move(text);
}

}  // namespace lumora::platform
