/*
 * Builds a complete uncompressed BMP file in memory from top-down RGB bytes. The string is sized
 * and zero-filled first, and the little-endian header fields are written at fixed offsets. Then
 * each source row is copied into its flipped place, with its bytes reordered to blue, green, red.
 */
#include "authoring/bmp_file.h"

#include <cstdint>

namespace authoring {
namespace {

// Low byte first, as BMP fields are little-endian; put32 writes its two halves the same way, lower
// half first.
void put16(std::string& out, size_t at, std::uint32_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>(v >> 8 & 0xFF);
}
void put32(std::string& out, size_t at, std::uint32_t v) {
  put16(out, at, v & 0xFFFF);
  put16(out, at + 2, v >> 16);
}

}  // namespace

std::string bmp_file_bytes(int width, int height, const unsigned char* rgb, int bits_per_pixel) {
  if (width < 1 || height < 1 || (bits_per_pixel != 24 && bits_per_pixel != 32)) return {};
  const size_t bytes_per_pixel = static_cast<size_t>(bits_per_pixel / 8);
  // Rows round up to a multiple of 4 bytes: width 5 at 24 bits is 15 bytes, stored as 16.
  const size_t row = (static_cast<size_t>(width) * bytes_per_pixel + 3) / 4 * 4;
  const size_t pixels = row * static_cast<size_t>(height);
  if (pixels + kBmpPixelOffset > UINT32_MAX) return {};
  // The zero fill supplies the row padding, the fourth byte of 32-bit pixels and the colour entry.
  std::string out(kBmpPixelOffset + pixels, '\0');
  out[0] = 'B';
  out[1] = 'M';
  put32(out, 2, static_cast<std::uint32_t>(out.size()));
  put32(out, 10, kBmpPixelOffset);
  put32(out, 14, 40);
  put32(out, 18, static_cast<std::uint32_t>(width));
  put32(out, 22, static_cast<std::uint32_t>(height));  // positive: bottom-up rows
  put16(out, 26, 1);
  put16(out, 28, static_cast<std::uint32_t>(bits_per_pixel));
  put32(out, 34, static_cast<std::uint32_t>(pixels));
  for (int y = 0; y < height; ++y) {
    // Output row 0 takes the last source row. Source rows are width * 3 bytes and unpadded at
    // either depth.
    const unsigned char* src = rgb + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width) * 3;
    char* dst = out.data() + kBmpPixelOffset + static_cast<size_t>(y) * row;
    for (int x = 0; x < width; ++x, src += 3, dst += bytes_per_pixel) {
      dst[0] = static_cast<char>(src[2]);
      dst[1] = static_cast<char>(src[1]);
      dst[2] = static_cast<char>(src[0]);
    }
  }
  return out;
}

}  // namespace authoring
