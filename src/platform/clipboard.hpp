// The system clipboard as the intake commands use it: the owner's offered
// types and their bytes. The desktop host reads it through the toolkit with a
// timeout, so an owner that never answers costs one timeout, not the window.
// Without a display there is none, unless a test harness asks for the
// in-memory one (LUMORA_TEST_CLIPBOARD).
#pragma once
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace lumora::platform {

inline constexpr const char* TEST_CLIPBOARD_ENV = "LUMORA_TEST_CLIPBOARD";

// One type offered on the clipboard with its bytes ("image/png", PNG data).
struct ClipboardOffer {
  std::string type;
  std::string bytes;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The types the current owner offers; empty when nobody owns it.
  virtual Result<std::vector<std::string>> types() = 0;
  // The bytes under one type. An error when the type is not offered, the
  // owner does not answer in time, or the bytes pass max_bytes.
  virtual Result<std::string> read(const std::string& type, std::size_t max_bytes) = 0;
  // Takes the clipboard, offering these types; earlier content is gone.
  virtual Status set(std::vector<ClipboardOffer> offers) = 0;
  // Takes the clipboard with nothing on it.
  virtual Status clear() = 0;
};

// A clipboard inside the process: what the tests and the headless test
// harness read and write.
class MemoryClipboard final : public Clipboard {
 public:
  Result<std::vector<std::string>> types() override;
  Result<std::string> read(const std::string& type, std::size_t max_bytes) override;
  Status set(std::vector<ClipboardOffer> offers) override;
  Status clear() override;

  // Test seams: every call fails with this text (an owner that never
  // answers), when set.
  void fail_with(std::string text);

 private:
  std::mutex mu_;
  std::vector<ClipboardOffer> offers_;
  std::string failure_;
};

}  // namespace lumora::platform
