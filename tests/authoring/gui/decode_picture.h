// Picture bytes of any format the image handlers read, as an image; not OK
// when they cannot be read.
#pragma once
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <string>

namespace authoring::test_support {

inline wxImage decode_picture(const std::string& bytes) {
  wxLogNull quiet;
  wxMemoryInputStream in(bytes.data(), bytes.size());
  wxImage image;
  image.LoadFile(in, wxBITMAP_TYPE_ANY);
  return image;
}

}  // namespace authoring::test_support
