/*
 * Turns picture bytes into files of a chosen format through the toolkit's image handlers.
 * encode_picture maps the format code to a handler with handler_of and registers any missing
 * handlers. It then decodes the bytes with whichever handler reads them, gives GIF output a
 * palette through give_gif_palette, and encodes into a memory stream; save_image_as writes that
 * result to disk. bitmap_to_bmp_bytes takes a separate path, handing a bitmap's pixels to the BMP
 * file writer.
 */
#include "authoring/ui/picture_encoding.h"

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/palette.h>
#include <wx/quantize.h>

#include <vector>

#include "authoring/bmp_file.h"
#include "platform/files.h"

namespace authoring::ui {
namespace {

// Pairs a format code's toolkit type with a factory for its handler, so a handler object is
// created only when that type isn't registered yet.
struct FormatHandler {
  wxBitmapType type;
  wxImageHandler* (*make)();
};

std::optional<FormatHandler> handler_of(int format) {
  switch (format) {
    case FormatBmp: return FormatHandler{wxBITMAP_TYPE_BMP, []() -> wxImageHandler* { return new wxBMPHandler; }};
    case FormatJpeg: return FormatHandler{wxBITMAP_TYPE_JPEG, []() -> wxImageHandler* { return new wxJPEGHandler; }};
    case FormatGif: return FormatHandler{wxBITMAP_TYPE_GIF, []() -> wxImageHandler* { return new wxGIFHandler; }};
    case FormatTiff: return FormatHandler{wxBITMAP_TYPE_TIFF, []() -> wxImageHandler* { return new wxTIFFHandler; }};
    case FormatPng: return FormatHandler{wxBITMAP_TYPE_PNG, []() -> wxImageHandler* { return new wxPNGHandler; }};
    default: return std::nullopt;
  }
}

// The GIF encoder takes only pictures with a palette of up to 256 colours:
// the picture's own colours when they are that few, else 256 chosen ones.
bool give_gif_palette(wxImage& image) {
  wxImageHistogram histogram;
  const unsigned long count = image.ComputeHistogram(histogram);
  // ComputeHistogram returns the number of distinct colours: a picture of 300 goes to the
  // quantizer, one of 200 keeps its colours as the palette.
  if (count > 256) {
    wxImage reduced;
    // The default flags crash in the toolkit; the destination fill does not.
    if (!wxQuantize::Quantize(image, reduced, 256, nullptr, wxQUANTIZE_FILL_DESTINATION_IMAGE)) return false;
    image = reduced;
    return true;
  }
  std::vector<unsigned char> red, green, blue;
  for (const auto& entry : histogram) {
    // Histogram keys pack a colour as 0xRRGGBB: 0x336699 gives red 0x33, green 0x66, blue 0x99.
    unsigned long rgb = entry.first;
    red.push_back(static_cast<unsigned char>(rgb >> 16 & 0xFF));
    green.push_back(static_cast<unsigned char>(rgb >> 8 & 0xFF));
    blue.push_back(static_cast<unsigned char>(rgb & 0xFF));
  }
  image.SetPalette(wxPalette(static_cast<int>(red.size()), red.data(), green.data(), blue.data()));
  return true;
}

}  // namespace

void ensure_image_handlers() {
  // Relies on the codes 1 to 5 being consecutive and each mapped by handler_of, so the optional is
  // never empty inside this loop.
  for (int f = FormatBmp; f <= FormatPng; ++f) {
    auto h = handler_of(f);
    if (!wxImage::FindHandler(h->type)) wxImage::AddHandler(h->make());
  }
}

std::string bitmap_to_bmp_bytes(const wxBitmap& bitmap) {
  if (!bitmap.IsOk()) return {};
  wxImage image = bitmap.ConvertToImage();
  if (!image.IsOk()) return {};
  // GetData gives the image's RGB bytes, which go with its width and height to bmp_file_bytes for
  // a 32-bit file.
  return bmp_file_bytes(image.GetWidth(), image.GetHeight(), image.GetData(), 32);
}

std::optional<std::string> encode_picture(std::string_view bytes, int format) {
  auto target = handler_of(format);
  // An unknown format code or empty input returns nullopt before any handler is touched.
  if (!target || bytes.empty()) return std::nullopt;
  ensure_image_handlers();
  wxLogNull quiet;  // an undecodable picture is a result here, not a log box
  wxMemoryInputStream in(bytes.data(), bytes.size());
  wxImage image;
  // wxBITMAP_TYPE_ANY lets any registered handler recognise the input, so the caller need not know
  // the source format.
  if (!image.LoadFile(in, wxBITMAP_TYPE_ANY) || !image.IsOk()) return std::nullopt;
  // The fourth byte of a 32-bit uncompressed BMP is unused, not opacity.
  if (bytes.substr(0, 2) == "BM" && image.HasAlpha()) image.ClearAlpha();
  if (format == FormatGif && !image.HasPalette() && !give_gif_palette(image)) return std::nullopt;
  wxMemoryOutputStream out;
  if (!image.SaveFile(out, target->type)) return std::nullopt;
  const size_t size = static_cast<size_t>(out.GetLength());
  // A save that reports success but writes no bytes is still a failure.
  if (size == 0) return std::nullopt;
  std::string encoded(size, '\0');
  out.CopyTo(encoded.data(), size);
  return encoded;
}

bool save_image_as(std::string_view bytes, int format, const std::string& path) {
  auto encoded = encode_picture(bytes, format);
  return encoded && platform::write_file(path, *encoded);
}

}  // namespace authoring::ui
