/*
 * Writes an image as a PNG into a byte vector in memory. encode_preview_png owns the vector, the
 * row pointers and the libpng structures; run sets the options, then the header, rows and end go
 * out through append. A libpng error jumps back into run, which returns false, and the structures
 * are freed on both outcomes before the result is built.
 */
#include "media/preview_encode.h"
#include "media/png_error.h"

#include <png.h>
#include <zlib.h>

#include <bit>
#include <csetjmp>
#include <cstdio>

namespace qb {

namespace {

struct State {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<std::uint8_t>* out = nullptr;
  PngErrorText error;
};

void append(png_structp png, png_bytep data, png_size_t length) {
  auto* s = static_cast<State*>(png_get_io_ptr(png));
  s->out->insert(s->out->end(), data, data + length);
}

// Memory needs no flushing, but a null callback would make libpng use its default, which treats
// the io pointer as a FILE.
void flush(png_structp) {}

int png_color(ColorType c) {
  switch (c) {
    case ColorType::grey: return PNG_COLOR_TYPE_GRAY;
    case ColorType::grey_alpha: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case ColorType::rgb: return PNG_COLOR_TYPE_RGB;
    case ColorType::rgba: return PNG_COLOR_TYPE_RGB_ALPHA;
  }
  // Reached only by a value outside the enumeration.
  return PNG_COLOR_TYPE_RGB;
}

// Objects with destructors live in the caller, so the long jump skips none.
bool run(State& s, const Image& image, std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_set_write_fn(s.png, &s, append, flush);
  // The preview is for display only: the fastest deflate level, and one cheap
  // filter that still helps photographs.
  png_set_compression_level(s.png, Z_BEST_SPEED);
  png_set_compression_strategy(s.png, Z_DEFAULT_STRATEGY);
  png_set_filter(s.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(s.png, s.info, image.width, image.height, image.bit_depth, png_color(image.color),
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(s.png, s.info);
  // Samples are in native order in memory, while PNG wants the high byte first. The swap is a row
  // transform, so it is set after the header and before the first row.
  if (image.bit_depth == 16 && std::endian::native == std::endian::little) png_set_swap(s.png);
  // libpng's row type is not const, hence the cast; it transforms a copy of each row, and the
  // image stays unchanged.
  rows.resize(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y)
    rows[y] = const_cast<png_bytep>(image.pixels.data() + std::size_t{y} * image.row_bytes());
  png_write_image(s.png, rows.data());
  png_write_end(s.png, nullptr);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_preview_png(const Image& image) {
  std::vector<std::uint8_t> out;
  State s;
  s.out = &out;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s.error, keep_png_error, ignore_png_warning);
  if (!s.png) return fail("out of memory");
  s.info = png_create_info_struct(s.png);
  if (!s.info) {
    png_destroy_write_struct(&s.png, nullptr);
    return fail("out of memory");
  }
  std::vector<png_bytep> rows;
  const bool ok = run(s, image, rows);
  png_destroy_write_struct(&s.png, &s.info);
  if (!ok) return fail(s.error.text);
  return out;
}

}  // namespace qb
