/*
 * Keeps libpng's message, cut to the buffer's size, and jumps back to the setjmp; warnings are
 * dropped.
 */
#include "media/png_error.h"

#include <cstdio>

namespace qb {

void keep_png_error(png_structp png, png_const_charp text) {
  auto* error = static_cast<PngErrorText*>(png_get_error_ptr(png));
  std::snprintf(error->text, sizeof error->text, "%s", text);
  png_longjmp(png, 1);
}

void ignore_png_warning(png_structp, png_const_charp) {}

}  // namespace qb
