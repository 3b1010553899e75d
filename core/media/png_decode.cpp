#include <png.h>
#include <stdio.h>

#include <bit>
#include <csetjmp>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/codec.h"
#include "media/png_error.h"

namespace qb {

namespace {

// libpng allocates an ancillary chunk's whole declared length before it
// reads a byte of it, so a file of a hundred bytes could make it hold
// gigabytes. Chunks are read in file order, so the reader follows the chunk
// headers as they pass and refuses one that claims more bytes than the file
// has left, with the message the read would have ended in anyway. IDAT is
// read in small pieces and keeps its own truncation message.
struct Input {
  std::FILE* file = nullptr;
  std::uint64_t size = 0;      // the whole file's
  std::uint64_t at = 0;        // bytes read so far
  std::uint64_t header = 8;    // where the next chunk header starts
  std::uint8_t head[8] = {};
  unsigned have = 0;           // bytes of that header seen
};

// What a compressed chunk (a colour profile) may inflate to; pixels have
// their own bound.
constexpr png_alloc_size_t kChunkLimit = png_alloc_size_t{8} << 20;
// libpng's own default for each side, stated so that no build of it can
// loosen it: a row buffer stays at a few MiB.
constexpr png_uint_32 kSideLimit = 1000000;

struct State {
  png_structp png = nullptr;
  png_infop info = nullptr;
  DecodeStage stage = DecodeStage::header;
  PngErrorText error;
  Input input;
};

void follow_chunks(png_structp png, Input& in, const png_bytep data, png_size_t length) {
  const std::uint64_t begin = in.at, end = in.at + length;
  while (in.header + in.have < end) {
    const std::uint64_t next = in.header + in.have;
    if (next >= begin) in.head[in.have] = data[next - begin];
    if (++in.have < 8) continue;
    const std::uint64_t declared = std::uint64_t{in.head[0]} << 24 | std::uint64_t{in.head[1]} << 16 |
                                   std::uint64_t{in.head[2]} << 8 | in.head[3];
    const bool idat = std::memcmp(in.head + 4, "IDAT", 4) == 0;
    // A length or name libpng refuses anyway keeps libpng's message.
    bool named = true;
    for (int i = 4; i < 8; ++i) named = named && std::isalpha(in.head[i]) && in.head[i] < 0x80;
    // Length, type, data and CRC.
    if (!idat && named && declared <= PNG_UINT_31_MAX && in.header + 12 + declared > in.size)
      png_error(png, "unexpected end of file");
    in.header += 12 + declared;
    in.have = 0;
  }
  in.at = end;
}

void read_file(png_structp png, png_bytep data, png_size_t length) {
  auto* in = static_cast<Input*>(png_get_io_ptr(png));
  if (std::fread(data, 1, length, in->file) != length)
    png_error(png, std::ferror(in->file) ? "read error" : "unexpected end of file");
  follow_chunks(png, *in, data, length);
}

// The stream's length from where it stands; 0 when it cannot be told, which
// leaves only the allocation limit.
std::uint64_t remaining_bytes(std::FILE* file) {
  const off_t here = ::ftello(file);
  if (here < 0 || ::fseeko(file, 0, SEEK_END) != 0) return 0;
  const off_t end = ::ftello(file);
  if (::fseeko(file, here, SEEK_SET) != 0 || end < here) return 0;
  return static_cast<std::uint64_t>(end - here);
}

int orientation_of(png_structp png, png_infop info) {
#ifdef PNG_eXIf_SUPPORTED
  png_bytep exif = nullptr;
  png_uint_32 size = 0;
  if (png_get_eXIf_1(png, info, &size, &exif) && exif && size > 0) return exif_orientation(std::span(exif, size));
#endif
  return 1;
}

// Called on the colour type after the transforms, when a palette has already become RGB or RGBA.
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
  s.input.file = file;
  s.input.size = remaining_bytes(file);
  if (s.input.size == 0) s.input.size = UINT64_MAX / 2;
  png_set_read_fn(s.png, &s.input, read_file);
  png_set_chunk_malloc_max(s.png, kChunkLimit);
  png_set_user_limits(s.png, kSideLimit, kSideLimit);
  // Text and suggested palettes are never used: skipped in small pieces
  // instead of being read whole, inflated and kept, up to a thousand of them.
  static constexpr png_byte kUnused[] = "tEXt\0zTXt\0iTXt\0sPLT";
  png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, kUnused, 4);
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
  // Comes before the check of ok, because a refused budget also makes run return false but leaves
  // no libpng text.
  if (budget) return std::unexpected(*budget);
  if (!ok) return decode_error(s.stage, s.error.text);
  return out;
}

}  // namespace qb
