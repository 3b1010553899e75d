#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "media/codec.h"
#include "media/png_error.h"

namespace qb {

namespace {

struct State {
  png_structp png = nullptr;
  png_infop info = nullptr;
  DecodeStage stage = DecodeStage::header;
  PngErrorText error;
};

void read_file(png_structp png, png_bytep data, png_size_t length) {
  auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
  if (std::fread(data, 1, length, file) != length)
    png_error(png, std::ferror(file) ? "read error" : "unexpected end of file");
}

int orientation_of(png_structp png, png_infop info) {
#ifdef PNG_eXIf_SUPPORTED
  png_bytep exif = nullptr;
  png_uint_32 size = 0;
  if (png_get_eXIf_1(png, info, &size, &exif) && exif && size > 0) return exif_orientation(std::span(exif, size));
#endif
  return 1;
}

ColorType color_of(int png_color) {
  switch (png_color) {
    case PNG_COLOR_TYPE_GRAY: return ColorType::grey;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return ColorType::grey_alpha;
    case PNG_COLOR_TYPE_RGB_ALPHA: return ColorType::rgba;
    default: return ColorType::rgb;
  }
}

// Objects with destructors live in the caller, so the long jump skips none.
bool run(State& s, std::FILE* file, Decoded& out, std::vector<png_bytep>& rows,
         std::optional<DecodeError>& budget) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_set_read_fn(s.png, file, read_file);
  png_read_info(s.png, s.info);

  png_uint_32 width = 0, height = 0;
  int depth = 0, color = 0, interlace = 0;
  png_get_IHDR(s.png, s.info, &width, &height, &depth, &color, &interlace, nullptr, nullptr);
  out.stored_width = width;
  out.stored_height = height;

  s.stage = DecodeStage::orientation;
  out.orientation = orientation_of(s.png, s.info);
  png_charp icc_name = nullptr;
  png_bytep icc = nullptr;
  png_uint_32 icc_size = 0;
  if (png_get_iCCP(s.png, s.info, &icc_name, nullptr, &icc, &icc_size) && icc) out.icc.assign(icc, icc + icc_size);

  // Palettes, low bit depths and transparency keys become plain samples; the
  // file keeps its own channels and 8 or 16 bits.
  s.stage = DecodeStage::pixels;
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s.png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
  if (png_get_valid(s.png, s.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(s.png);
  if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(s.png);
  png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);

  const int out_color = png_get_color_type(s.png, s.info);
  const int out_depth = png_get_bit_depth(s.png, s.info);
  out.image.color = color_of(out_color);
  out.image.bit_depth = static_cast<std::uint8_t>(out_depth);
  budget = check_pixel_budget(width, height, out.image.bytes_per_pixel());
  if (budget) return false;

  out.image.width = width;
  out.image.height = height;
  out.image.pixels.resize(out.image.row_bytes() * height);
  if (png_get_rowbytes(s.png, s.info) != out.image.row_bytes()) png_error(s.png, "unexpected row layout");
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = out.image.pixels.data() + y * out.image.row_bytes();
  png_read_image(s.png, rows.data());
  png_read_end(s.png, s.info);
  // An eXIf chunk may also follow the image data.
  if (out.orientation == 1) out.orientation = orientation_of(s.png, s.info);
  return true;
}

}  // namespace

DecodeResult<Decoded> decode_png(std::FILE* file, const DecodeRequest&) {
  State s;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.error, keep_png_error, ignore_png_warning);
  if (!s.png) return decode_error(DecodeStage::header, "out of memory");
  s.info = png_create_info_struct(s.png);
  if (!s.info) {
    png_destroy_read_struct(&s.png, nullptr, nullptr);
    return decode_error(DecodeStage::header, "out of memory");
  }
  Decoded out;
  std::vector<png_bytep> rows;
  std::optional<DecodeError> budget;
  bool ok = run(s, file, out, rows, budget);
  png_destroy_read_struct(&s.png, &s.info, nullptr);
  if (budget) return std::unexpected(*budget);
  if (!ok) return decode_error(s.stage, s.error.text);
  return out;
}

}  // namespace qb
