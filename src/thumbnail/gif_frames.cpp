// GIF frames one at a time with giflib's record reader (never the whole
// file at once), composed onto a transparent canvas with the frames'
// disposal methods.
#include <gif_lib.h>

#include <cstring>

#include "thumbnail/codecs.hpp"

namespace lumora::thumbnail {
namespace {

// In bytes, at four per pixel, applied to the canvas and to each frame separately. It allows
// 12,500,000 pixels: 3535x3535 fits, 3536x3536 does not.
constexpr std::uint64_t GIF_MEMORY_LIMIT = 50'000'000;

// Giflib holds the address of this object in UserData, so it lives on the heap and must not move
// while the file is open.
struct MemInput {
  Bytes bytes;
  std::size_t pos = 0;
};

// At the end of the data it returns fewer bytes than asked, down to 0, which giflib takes as a
// read failure. Since pos never passes the size, the subtraction cannot wrap.
int read_mem(GifFileType* gif, GifByteType* out, int n) {
  auto* m = static_cast<MemInput*>(gif->UserData);
  if (n <= 0) return 0;
  const std::size_t k = std::min<std::size_t>(std::size_t(n), m->bytes.size() - m->pos);
  std::memcpy(out, m->bytes.data() + m->pos, k);
  m->pos += k;
  return int(k);
}

// GifErrorString returns null for a code it does not know, and a std::string must not be built
// from null.
std::string gif_error(int code) {
  const char* s = GifErrorString(code);
  return s ? s : "unknown GIF error";
}

// Keeps one canvas across calls, because a GIF frame may cover just part of it and build on what
// was drawn before. Each successful next() hands out a copy of the full canvas. After the
// terminator or an error done_ is set, and later calls report the end.
class GifFrames final : public FrameSource {
 public:
  GifFrames(std::unique_ptr<MemInput> input, GifFileType* gif)
      : input_(std::move(input)), gif_(gif), canvas_{std::uint32_t(gif->SWidth), std::uint32_t(gif->SHeight)} {
    canvas_px_.assign(std::size_t(canvas_.width) * canvas_.height * 4, 0);
  }
  // The body runs before the members are destroyed, so input_ still exists while giflib closes.
  ~GifFrames() override {
    int e = 0;
    DGifCloseFile(gif_, &e);
  }
  Size canvas() const override { return canvas_; }

  Result<std::optional<AnimationFrame>> next() override {
    if (done_) return std::optional<AnimationFrame>{};
    // Fresh for each call: a graphics control block applies to the image that follows it and must
    // not leak into the next frame.
    int delay_cs = 0, transparent = -1, disposal = DISPOSAL_UNSPECIFIED;
    for (;;) {
      GifRecordType type;
      if (DGifGetRecordType(gif_, &type) == GIF_ERROR) return fail();
      if (type == TERMINATE_RECORD_TYPE) {
        done_ = true;
        return std::optional<AnimationFrame>{};
      }
      if (type == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* ext = nullptr;
        if (DGifGetExtension(gif_, &code, &ext) == GIF_ERROR) return fail();
        // The first byte is the length of the block, and a control block needs four bytes after
        // it.
        if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
          GraphicsControlBlock gcb;
          if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) {
            delay_cs = gcb.DelayTime;
            transparent = gcb.TransparentColor;
            disposal = gcb.DisposalMode;
          }
        }
        // The remaining sub-blocks have to be read until giflib yields null, or the next record
        // would be looked for inside the extension.
        while (ext) {
          if (DGifGetExtensionNext(gif_, &ext) == GIF_ERROR) return fail();
        }
        continue;
      }
      if (type != IMAGE_DESC_RECORD_TYPE) continue;
      if (DGifGetImageDesc(gif_) == GIF_ERROR) return fail();
      return draw(delay_cs, transparent, disposal);
    }
  }

 private:
  Result<std::optional<AnimationFrame>> fail() {
    done_ = true;
    return err(gif_error(gif_->Error));
  }

  Result<std::optional<AnimationFrame>> draw(int delay_cs, int transparent, int disposal) {
    const GifImageDesc& d = gif_->Image;
    if (d.Width <= 0 || d.Height <= 0) {
      done_ = true;
      return err("frame with zero size");
    }
    const std::uint64_t fw = std::uint64_t(d.Width), fh = std::uint64_t(d.Height);
    // Both sides are widened to 64 bits first, so the product cannot overflow.
    if (fw * fh * 4 > GIF_MEMORY_LIMIT) {
      done_ = true;
      return err("frame exceeds the memory limit");
    }
    // Dispose of the previous frame before drawing this one.
    if (prev_disposal_ == DISPOSE_BACKGROUND) clear_rect(prev_rect_);
    else if (prev_disposal_ == DISPOSE_PREVIOUS && !saved_.empty()) canvas_px_ = saved_;
    // Taken after the previous frame's disposal and before this one draws, which is the state to
    // return to.
    if (disposal == DISPOSE_PREVIOUS) saved_ = canvas_px_;
    // A frame's own colour table wins over the global one. Both may be absent, and pixels then
    // come out opaque black.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif_->SColorMap;
    std::vector<GifPixelType> line(fw);
    std::vector<std::uint32_t> order(fh);
    if (d.Interlace) {
      std::uint32_t k = 0;
      // Interlaced rows are stored in four passes. For ten rows the order is 0, 8, then 4, then 2,
      // 6, then 1, 3, 5, 7, 9.
      for (std::uint32_t start : {0u, 4u, 2u, 1u}) {
        const std::uint32_t step = start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2;
        for (std::uint32_t y = start; y < fh; y += step) order[k++] = y;
      }
    } else {
      for (std::uint32_t y = 0; y < fh; ++y) order[y] = y;
    }
    for (std::uint32_t i = 0; i < fh; ++i) {
      // Every row is read, even one that falls off the canvas, because the compressed rows can
      // only be decoded in sequence.
      if (DGifGetLine(gif_, line.data(), int(fw)) == GIF_ERROR) return fail();
      const std::int64_t cy = std::int64_t(d.Top) + order[i];
      if (cy < 0 || cy >= std::int64_t(canvas_.height)) continue;
      for (std::uint32_t x = 0; x < fw; ++x) {
        const std::int64_t cx = std::int64_t(d.Left) + x;
        if (cx < 0 || cx >= std::int64_t(canvas_.width)) continue;
        const int idx = line[x];
        // The canvas pixel below stays visible. Without a transparent colour the value is -1,
        // which no index equals.
        if (idx == transparent) continue;
        std::uint8_t* p = canvas_px_.data() + (std::size_t(cy) * canvas_.width + std::size_t(cx)) * 4;
        if (map && idx < map->ColorCount) {
          p[0] = map->Colors[idx].Red, p[1] = map->Colors[idx].Green, p[2] = map->Colors[idx].Blue;
        } else {
          p[0] = p[1] = p[2] = 0;
        }
        p[3] = 255;
      }
    }
    prev_disposal_ = disposal;
    prev_rect_ = {d.Left, d.Top, d.Width, d.Height};
    AnimationFrame f;
    f.image.width = canvas_.width;
    f.image.height = canvas_.height;
    f.image.layout = PixelLayout::Rgba8;
    f.image.data = canvas_px_;
    // GIF delays count hundredths of a second: 7 becomes 70 ms.
    f.delay_ms = std::uint32_t(delay_cs) * 10;
    return std::optional<AnimationFrame>(std::move(f));
  }

  struct Rect { int left, top, width, height; };
  // Clips to the canvas, since a frame's rectangle may reach past it. The sums use 64 bits so that
  // they cannot overflow int.
  void clear_rect(const Rect& r) {
    for (std::int64_t y = std::max(0, r.top); y < std::min<std::int64_t>(canvas_.height, std::int64_t(r.top) + r.height); ++y)
      for (std::int64_t x = std::max(0, r.left); x < std::min<std::int64_t>(canvas_.width, std::int64_t(r.left) + r.width); ++x)
        std::memset(canvas_px_.data() + (std::size_t(y) * canvas_.width + std::size_t(x)) * 4, 0, 4);
  }

  std::unique_ptr<MemInput> input_;
  GifFileType* gif_;
  Size canvas_;
  std::vector<std::uint8_t> canvas_px_, saved_;
  int prev_disposal_ = DISPOSAL_UNSPECIFIED;
  Rect prev_rect_{0, 0, 0, 0};
  bool done_ = false;
};

}  // namespace

Result<std::unique_ptr<FrameSource>> open_gif_frames(Bytes bytes) {
  auto input = std::make_unique<MemInput>(MemInput{bytes});
  int error = 0;
  GifFileType* gif = DGifOpen(input.get(), read_mem, &error);
  if (!gif) return err("gif decode: " + gif_error(error));
  const std::uint64_t w = std::uint64_t(gif->SWidth), h = std::uint64_t(gif->SHeight);
  // Checked before GifFrames allocates its canvas. The file is closed by hand here because no
  // GifFrames owns it yet.
  if (w == 0 || h == 0 || w * h * 4 > GIF_MEMORY_LIMIT) {
    DGifCloseFile(gif, &error);
    return err(w == 0 || h == 0 ? "gif decode: zero canvas size" : "gif decode: image exceeds the memory limit");
  }
  return std::unique_ptr<FrameSource>(new GifFrames(std::move(input), gif));
}

}  // namespace lumora::thumbnail
