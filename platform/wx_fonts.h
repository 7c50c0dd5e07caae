// Which installed face the toolkit draws when a face is asked for by name.
#pragma once
#include <string>

namespace platform {

// The family the system's font matching gives for Chinese text in the face
// `face_utf8` (the face itself when it is installed); "" when unknown.
std::string matched_font_face(const std::string& face_utf8);

}  // namespace platform
