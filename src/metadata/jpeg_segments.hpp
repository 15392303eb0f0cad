// The JPEG marker-segment walker: the segments in front of the image data.
//
// The walk starts after SOI, skips stray and fill bytes, steps over standalone
// markers (TEM, RST0-7) and ends quietly at SOS, EOI, a length below 2 or a
// segment running past the end of the buffer; segments already yielded stay
// valid. Nothing after the start of scan is examined. Payloads borrow the
// caller's buffer.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "metadata/exif.hpp"

namespace lumora::metadata {

struct JpegSegment {
  std::uint8_t marker = 0;  // the byte after 0xFF, e.g. 0xE1 for APP1
  Bytes payload;            // the bytes after the two length bytes
};

class JpegSegmentWalker {
 public:
  // Finished at once unless the buffer begins with FF D8.
  explicit JpegSegmentWalker(Bytes buffer);
  // The next segment in file order, or nothing when the walk has ended.
  std::optional<JpegSegment> next();

  // After the walk has ended: whether it ended only because the buffer ran
  // out (a longer prefix of the same file could go on), and how many bytes
  // it would need at least to take its next step.
  bool ran_out() const { return ran_out_; }
  std::uint64_t bytes_wanted() const { return wanted_; }

 private:
  std::optional<JpegSegment> finish(bool ran_out, std::uint64_t wanted);

  Bytes buf_;
  std::uint64_t pos_ = 2;
  bool finished_ = false;
  bool ran_out_ = false;
  std::uint64_t wanted_ = 0;
};

// All segments of the walk, in file order.
std::vector<JpegSegment> jpeg_segments(Bytes buffer);

}  // namespace lumora::metadata
