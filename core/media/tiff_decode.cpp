#include <tiffio.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

#include "media/codec.h"
#include "media/colour.h"

namespace qb {

namespace {

// libtiff's global handlers print and are shared by every thread; these are
// set per file and keep the first error's text for the message.
constexpr std::string_view kTiffName = "tiff";

struct Messages {
  std::string first;
};

tmsize_t stream_read(thandle_t handle, void* data, tmsize_t size) {
  if (size <= 0) return 0;
  auto* file = static_cast<std::FILE*>(handle);
  const std::size_t got = std::fread(data, 1, static_cast<std::size_t>(size), file);
  if (got == 0 && std::ferror(file)) return -1;
  return static_cast<tmsize_t>(got);
}

tmsize_t stream_write(thandle_t, void*, tmsize_t) { return -1; }

toff_t stream_seek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<std::FILE*>(handle);
  if (offset > static_cast<toff_t>(INT64_MAX)) return static_cast<toff_t>(-1);
  if (::fseeko(file, static_cast<off_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
  const off_t at = ::ftello(file);
  return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
}

int stream_close(thandle_t) { return 0; }

toff_t stream_size(thandle_t handle) {
  auto* file = static_cast<std::FILE*>(handle);
  const off_t here = ::ftello(file);
  if (here < 0 || ::fseeko(file, 0, SEEK_END) != 0) return 0;
  const off_t end = ::ftello(file);
  ::fseeko(file, here, SEEK_SET);
  return end < 0 ? 0 : static_cast<toff_t>(end);
}

int no_map(thandle_t, void**, toff_t*) { return 0; }
void no_unmap(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char*, const char* fmt, va_list args) {
  auto* messages = static_cast<Messages*>(user);
  if (messages->first.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, args);
    // Messages about the file start with the name it was opened under, which
    // is no help to the user (the path is shown anyway).
    std::string_view shown = text;
    if (shown.starts_with(kTiffName) && shown.substr(kTiffName.size()).starts_with(": "))
      shown.remove_prefix(kTiffName.size() + 2);
    messages->first = shown;
  }
  return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Closer {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, Closer>;

// How the stored samples of one pixel become the image's samples.
struct SampleLayout {
  std::uint16_t stored;  // samples per pixel in the file
  std::uint16_t kept;    // samples per pixel in the image
  std::uint16_t bits;    // 8, 16 or 32
  bool floating = false;
  bool invert = false;  // zero is white: the grey sample is turned over
};

// PNG stores no floating point, so samples become 16 bits; photographic
// float files use 0 to 1, and anything outside is clipped.
std::uint16_t float_to_16(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 1.0f) return 65535;
  return static_cast<std::uint16_t>(std::lround(v * 65535.0f));
}

void convert_pixels(const SampleLayout& l, const std::uint8_t* src, std::uint32_t count, std::uint8_t* dst) {
  for (std::uint32_t i = 0; i < count; ++i) {
    for (std::uint16_t c = 0; c < l.kept; ++c) {
      const bool flip = l.invert && c == 0;
      const std::size_t s = std::size_t{i} * l.stored + c, d = std::size_t{i} * l.kept + c;
      if (l.bits == 8) {
        dst[d] = flip ? static_cast<std::uint8_t>(255 - src[s]) : src[s];
        continue;
      }
      std::uint16_t v;
      if (l.floating) {
        float f;
        std::memcpy(&f, src + s * 4, 4);
        v = float_to_16(f);
      } else {
        std::memcpy(&v, src + s * 2, 2);
      }
      if (flip) v = static_cast<std::uint16_t>(65535 - v);
      std::memcpy(dst + d * 2, &v, 2);
    }
  }
}

// The file's layout when its samples can be kept as they are, with the
// image's colour type; otherwise libtiff's general RGBA reader is used.
std::optional<std::pair<SampleLayout, ColorType>> direct_layout(TIFF* tif) {
  std::uint16_t spp = 1, bits = 1, format = SAMPLEFORMAT_UINT, photometric = 0, planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return std::nullopt;
  if (planar != PLANARCONFIG_CONTIG) return std::nullopt;

  SampleLayout l{spp, 0, bits};
  if (format == SAMPLEFORMAT_IEEEFP && bits == 32) {
    l.floating = true;
  } else if (format != SAMPLEFORMAT_UINT || (bits != 8 && bits != 16)) {
    return std::nullopt;
  }
  ColorType color;
  if ((photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) && spp >= 1) {
    color = spp >= 2 ? ColorType::grey_alpha : ColorType::grey;
    l.invert = photometric == PHOTOMETRIC_MINISWHITE;
  } else if (photometric == PHOTOMETRIC_RGB && spp >= 3) {
    color = spp >= 4 ? ColorType::rgba : ColorType::rgb;
  } else {
    return std::nullopt;
  }
  l.kept = static_cast<std::uint16_t>(channel_count(color));
  return std::pair{l, color};
}

bool read_strips(TIFF* tif, const SampleLayout& l, Image& image) {
  std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tif)));
  if (line.size() < std::size_t{image.width} * l.stored * (l.bits / 8)) return false;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return false;
    convert_pixels(l, line.data(), image.width, image.pixels.data() + y * image.row_bytes());
  }
  return true;
}

bool read_tiles(TIFF* tif, const SampleLayout& l, Image& image) {
  std::uint32_t tw = 0, th = 0;
  if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) || !tw || !th)
    return false;
  std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tif)));
  const std::size_t tile_row = std::size_t{tw} * l.stored * (l.bits / 8);
  if (tile.size() < tile_row * th) return false;
  const std::size_t bpp = image.bytes_per_pixel();
  for (std::uint32_t ty = 0; ty < image.height; ty += th) {
    for (std::uint32_t tx = 0; tx < image.width; tx += tw) {
      if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0) return false;
      const std::uint32_t w = std::min(tw, image.width - tx), h = std::min(th, image.height - ty);
      for (std::uint32_t r = 0; r < h; ++r)
        convert_pixels(l, tile.data() + r * tile_row, w,
                       image.pixels.data() + std::size_t{ty + r} * image.row_bytes() + std::size_t{tx} * bpp);
    }
  }
  return true;
}

// Four 8-bit inks, interleaved: what a CMYK profile can turn into RGB.
bool plain_cmyk(TIFF* tif) {
  std::uint16_t spp = 1, bits = 1, format = SAMPLEFORMAT_UINT, photometric = 0, planar = PLANARCONFIG_CONTIG,
                inkset = INKSET_CMYK;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
  return TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_SEPARATED &&
         inkset == INKSET_CMYK && spp == 4 && bits == 8 && format == SAMPLEFORMAT_UINT &&
         planar == PLANARCONFIG_CONTIG;
}

// CMYK strips or tiles through the file's own profile, into 8-bit RGB.
bool read_cmyk(TIFF* tif, const ColourConverter& ink, Image& image) {
  if (!TIFFIsTiled(tif)) {
    std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tif)));
    if (line.size() < std::size_t{image.width} * 4) return false;
    for (std::uint32_t y = 0; y < image.height; ++y) {
      if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return false;
      ink.convert(line.data(), image.pixels.data() + y * image.row_bytes(), image.width);
    }
    return true;
  }
  std::uint32_t tw = 0, th = 0;
  if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) || !tw || !th)
    return false;
  std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tif)));
  const std::size_t tile_row = std::size_t{tw} * 4;
  if (tile.size() < tile_row * th) return false;
  for (std::uint32_t ty = 0; ty < image.height; ty += th) {
    for (std::uint32_t tx = 0; tx < image.width; tx += tw) {
      if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0) return false;
      const std::uint32_t w = std::min(tw, image.width - tx), h = std::min(th, image.height - ty);
      for (std::uint32_t r = 0; r < h; ++r)
        ink.convert(tile.data() + r * tile_row, image.pixels.data() + std::size_t{ty + r} * image.row_bytes() + tx * 3,
                    w);
    }
  }
  return true;
}

// A header may declare tiles or strips far larger than the image itself; the
// buffer that one of them is read into is held beside the pixels, so both
// count against the bound.
std::optional<DecodeError> check_buffer_budget(std::uint64_t pixel_bytes, std::uint64_t buffer_bytes) {
  if (buffer_bytes <= kDecoderMemoryLimit && pixel_bytes <= kDecoderMemoryLimit - buffer_bytes) return std::nullopt;
  return DecodeError{DecodeStage::pixels, "the image's pixels and the tile or strip read at a time need more than "
                                          QB_DECODER_LIMIT_TEXT};
}

// Palettes, CMYK, YCbCr, bilevel and the like, as 8-bit RGB or RGBA in
// stored row order (the requested orientation equals the file's, so libtiff
// flips nothing and the orientation is applied like every other format's).
DecodeResult<Image> read_general(TIFF* tif, Messages& messages, std::uint32_t width, std::uint32_t height) {
  char emsg[1024] = {};
  if (!TIFFRGBAImageOK(tif, emsg)) return decode_error(DecodeStage::header, emsg);
  if (auto over = check_pixel_budget(width, height, 8)) return std::unexpected(*over);
  const std::uint64_t buffer = TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
  if (auto over = check_buffer_budget(std::uint64_t{width} * height * 8, buffer)) return std::unexpected(*over);
  TIFFRGBAImage rgba;
  // Told not to stop at a strip it cannot read, libtiff leaves that part of
  // the picture as it was and answers success: a truncated file would be
  // imported silently damaged.
  if (!TIFFRGBAImageBegin(&rgba, tif, 1, emsg)) return decode_error(DecodeStage::header, emsg);
  rgba.req_orientation = rgba.orientation;
  std::vector<std::uint32_t> raster(std::size_t{width} * height);
  bool ok = TIFFRGBAImageGet(&rgba, raster.data(), width, height);
  const bool alpha = rgba.alpha != 0;
  TIFFRGBAImageEnd(&rgba);
  if (!ok) return decode_error(DecodeStage::pixels, messages.first.empty() ? "cannot read pixels" : messages.first);

  Image image;
  image.width = width;
  image.height = height;
  image.color = alpha ? ColorType::rgba : ColorType::rgb;
  image.bit_depth = 8;
  image.pixels.resize(image.row_bytes() * height);
  std::uint8_t* out = image.pixels.data();
  for (std::uint32_t p : raster) {
    *out++ = static_cast<std::uint8_t>(TIFFGetR(p));
    *out++ = static_cast<std::uint8_t>(TIFFGetG(p));
    *out++ = static_cast<std::uint8_t>(TIFFGetB(p));
    if (alpha) *out++ = static_cast<std::uint8_t>(TIFFGetA(p));
  }
  return image;
}

}  // namespace

DecodeResult<Decoded> decode_tiff(std::FILE* file, const DecodeRequest&) {
  Messages messages;
  std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                           &TIFFOpenOptionsFree);
  if (!options) return decode_error(DecodeStage::header, "out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kDecoderMemoryLimit));

  // libtiff reads through the caller's stream, which it never closes.
  // Mapping is off: a file truncated while mapped would crash the process.
  TiffPtr tif(TIFFClientOpenExt(kTiffName.data(), "rm", file, stream_read, stream_write, stream_seek,
                                stream_close, stream_size, no_map, no_unmap, options.get()));
  if (!tif)
    return decode_error(DecodeStage::header, messages.first.empty() ? "not a TIFF file" : messages.first);

  Decoded out;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &out.stored_width) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &out.stored_height))
    return decode_error(DecodeStage::header, "the image size is missing");
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
  out.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
  std::uint32_t icc_size = 0;
  const std::uint8_t* icc = nullptr;
  if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &icc_size, &icc) && icc) out.icc.assign(icc, icc + icc_size);

  // Without a profile, CMYK goes the general way, with inks taken as ideal.
  if (auto ink = plain_cmyk(tif.get()) ? cmyk_converter(out.icc, false) : nullptr) {
    out.image.color = ColorType::rgb;
    if (auto over = check_pixel_budget(out.stored_width, out.stored_height, 3)) return std::unexpected(*over);
    const std::uint64_t buffer = TIFFIsTiled(tif.get()) ? TIFFTileSize64(tif.get()) : TIFFScanlineSize64(tif.get());
    if (auto over = check_buffer_budget(std::uint64_t{out.stored_width} * out.stored_height * 3, buffer))
      return std::unexpected(*over);
    out.image.width = out.stored_width;
    out.image.height = out.stored_height;
    out.image.pixels.resize(out.image.row_bytes() * out.image.height);
    if (!read_cmyk(tif.get(), *ink, out.image))
      return decode_error(DecodeStage::pixels, messages.first.empty() ? "cannot read pixels" : messages.first);
    return out;
  }

  auto direct = direct_layout(tif.get());
  if (!direct) {
    auto image = read_general(tif.get(), messages, out.stored_width, out.stored_height);
    if (!image) return std::unexpected(image.error());
    out.image = std::move(*image);
    return out;
  }

  auto [layout, color] = *direct;
  out.image.color = color;
  out.image.bit_depth = layout.bits == 8 ? 8 : 16;
  if (auto over = check_pixel_budget(out.stored_width, out.stored_height, out.image.bytes_per_pixel()))
    return std::unexpected(*over);
  const bool tiled = TIFFIsTiled(tif.get());
  const std::uint64_t buffer = tiled ? TIFFTileSize64(tif.get()) : TIFFScanlineSize64(tif.get());
  if (auto over = check_buffer_budget(
          std::uint64_t{out.stored_width} * out.stored_height * out.image.bytes_per_pixel(), buffer))
    return std::unexpected(*over);
  out.image.width = out.stored_width;
  out.image.height = out.stored_height;
  out.image.pixels.resize(out.image.row_bytes() * out.image.height);
  bool ok = tiled ? read_tiles(tif.get(), layout, out.image) : read_strips(tif.get(), layout, out.image);
  if (!ok) return decode_error(DecodeStage::pixels, messages.first.empty() ? "cannot read pixels" : messages.first);
  return out;
}

}  // namespace qb
