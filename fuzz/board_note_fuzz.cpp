// The board's rich-text note reader on any text, as the note's HTML and as
// its background colour; the element must serialise.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "pur_import/canvas_note.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora::pur_import;
  // The scene hands notes on as valid UTF-8 (invalid bytes replaced).
  const std::string text = lumora::decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  NoteInput note;
  note.richText = text;
  note.backgroundColor = lumora::decode_utf8_lossy(text.substr(0, 12));
  note.width = 100;
  note.world = PurTransform{2, 0.5, -0.5, 2, 10, 20};
  (void)build_note_text_element(note).dump();
  return 0;
}
