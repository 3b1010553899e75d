#pragma once

#include <png.h>

namespace qb {

// libpng's default error handler prints and longjmps; ours keeps the text in
// this buffer, which is passed to libpng as its error pointer, so each
// decode or encode owns its message and nothing is printed.
struct PngErrorText {
  char text[256] = {};
};

void keep_png_error(png_structp png, png_const_charp text);
void ignore_png_warning(png_structp png, png_const_charp text);

}  // namespace qb
