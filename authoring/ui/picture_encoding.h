// Turning pictures into files for the question editor: a screen bitmap into
// BMP bytes, and picture bytes of any readable format into BMP, JPEG, GIF,
// TIFF or PNG through the toolkit's image handlers.
#pragma once
#include <optional>
#include <string>
#include <string_view>

class wxBitmap;

namespace authoring::ui {

enum EncoderFormat : int { FormatBmp = 1, FormatJpeg = 2, FormatGif = 3, FormatTiff = 4, FormatPng = 5 };

// Registers the image handlers of the five formats that are not yet
// registered (the program registers all at start-up; tests and tools may
// not). The clipboard needs the PNG one for bitmaps.
void ensure_image_handlers();

// The bitmap as a complete 32-bit BMP file (see authoring/bmp_file.h);
// empty for an invalid bitmap.
std::string bitmap_to_bmp_bytes(const wxBitmap& bitmap);

// Decodes `bytes` (any format the image handlers read) and encodes them in
// `format`; nullopt when they cannot be decoded, the format is not 1 to 5,
// or the encoder produced nothing. Pictures of more than 256 colours are
// reduced to 256 for GIF.
std::optional<std::string> encode_picture(std::string_view bytes, int format);

// encode_picture, then the whole file at `path` created or replaced. False
// when nothing could be encoded (nothing is written then) or the file could
// not be written.
bool save_image_as(std::string_view bytes, int format, const std::string& path);

}  // namespace authoring::ui
