// The BMP file the capture keeps its picture in, written without any window
// toolkit.
#pragma once
#include <string>

namespace authoring {

// A complete uncompressed BMP file of `width` x `height` pixels. `rgb` holds
// the pixels top row first, three bytes (red, green, blue) each. The file has
// the 14-byte file header, the 40-byte info header, one zero colour entry,
// and the pixel rows from byte 58, bottom row first, each padded to a
// multiple of 4 bytes; `bits_per_pixel` is 24 (blue, green, red) or 32
// (blue, green, red, 0). Empty for other depths or a size below 1 x 1.
std::string bmp_file_bytes(int width, int height, const unsigned char* rgb, int bits_per_pixel = 32);

// The offset of the pixel rows in the files above.
inline constexpr int kBmpPixelOffset = 58;

}  // namespace authoring
