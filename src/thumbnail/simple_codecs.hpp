// Per-format decoders behind decode_general. Each one bounds every size and
// offset it reads and refuses images above MAX_DECODE_BYTES before it
// allocates. Internal to the thumbnail module (and its fuzz targets).
#pragma once
#include "thumbnail/codecs.hpp"

namespace lumora::thumbnail {

Result<Raster> decode_png(Bytes bytes);
Result<Raster> decode_tiff(Bytes bytes);
Result<Raster> decode_webp_still(Bytes bytes);
// BMP: 1, 4, 8, 16, 24, 32 bits, bit fields, RLE4 and RLE8.
Result<Raster> decode_bmp(Bytes bytes);
// The largest entry of an icon: PNG or BMP payload with its AND mask.
Result<Raster> decode_ico(Bytes bytes);
// Binary and text PNM (P1..P6) and PAM (P7), 8 or 16 bits.
Result<Raster> decode_pnm(Bytes bytes);
Result<Raster> decode_qoi(Bytes bytes);
Result<Raster> decode_farbfeld(Bytes bytes);
// DDS: the top level of BC1/BC2/BC3 or uncompressed surfaces (plain and
// DX10 headers).
Result<Raster> decode_dds(Bytes bytes);
// Radiance RGBE ("#?RADIANCE"/"#?RGBE", flat or run-length lines), as sRGB.
Result<Raster> decode_hdr(Bytes bytes);
// Single-part scan-line OpenEXR (none, RLE, ZIPS, ZIP; half, float, uint
// channels R, G, B, A or Y), as sRGB.
Result<Raster> decode_exr(Bytes bytes);

}  // namespace lumora::thumbnail
