// Functions of the libraries under the window toolkit (GTK, fontconfig),
// reached through the symbols the wx library has loaded, so that building
// needs none of their headers. Null when the symbol is not there.
#pragma once
#include <dlfcn.h>

namespace platform {

template <typename F>
F toolkit_function(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

}  // namespace platform
