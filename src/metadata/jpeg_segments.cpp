// The JPEG marker-segment walker.
#include "metadata/jpeg_segments.hpp"

namespace lumora::metadata {

// Walks the marker segments of a JPEG buffer, one for each call to next(), keeping pos_ just past
// the last segment returned. Ends met on the way go through finish(), which latches finished_ and
// records whether a longer buffer could carry the walk on. A buffer under two bytes starts as run
// out and wanting 2; a wrong start ends it for good.
JpegSegmentWalker::JpegSegmentWalker(Bytes buffer) : buf_(buffer) {
  finished_ = !(buf_.size() >= 2 && buf_[0] == 0xFF && buf_[1] == 0xD8);
  ran_out_ = finished_ && buf_.size() < 2;
  wanted_ = ran_out_ ? 2 : 0;
}

std::optional<JpegSegment> JpegSegmentWalker::finish(bool ran_out, std::uint64_t wanted) {
  finished_ = true;
  ran_out_ = ran_out;
  wanted_ = wanted;
  return std::nullopt;
}

std::optional<JpegSegment> JpegSegmentWalker::next() {
  if (finished_) return std::nullopt;
  const std::uint64_t len = buf_.size();
  while (pos_ + 2 <= len) {
    if (buf_[pos_] != 0xFF) {  // stray byte
      ++pos_;
      continue;
    }
    while (pos_ < len && buf_[pos_] == 0xFF) ++pos_;  // fill bytes
    if (pos_ >= len) return finish(true, len + 1);
    const std::uint8_t marker = buf_[pos_++];
    if (marker == 0xD8) continue;
    if (marker == 0xD9 || marker == 0xDA) return finish(false, 0);
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (len - pos_ < 2) return finish(true, pos_ + 2);
    const std::uint64_t seg_len = (std::uint64_t{buf_[pos_]} << 8) | buf_[pos_ + 1];
    if (seg_len < 2) return finish(false, 0);
    // The length counts its own two bytes, so the payload is seg_len - 2. With pos_ 4, length 16
    // and a 10-byte buffer, 20 bytes are wanted.
    if (seg_len > len - pos_) return finish(true, pos_ + seg_len);
    JpegSegment seg{marker, buf_.subspan(pos_ + 2, seg_len - 2)};
    pos_ += seg_len;
    return seg;
  }
  return finish(true, pos_ + 2);
}

std::vector<JpegSegment> jpeg_segments(Bytes buffer) {
  std::vector<JpegSegment> out;
  JpegSegmentWalker walker(buffer);
  while (auto seg = walker.next()) out.push_back(*seg);
  return out;
}

}  // namespace lumora::metadata
