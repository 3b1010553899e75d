/*
 * Turns a finished canvas into a classic TIFF, RGB or CMYK, written through a sink that accepts
 * bytes at any offset. The entry point opens a libtiff handle whose callbacks work on one shared
 * target record, then sets the tags, has strips compressed on the pool's workers and places them
 * in order from the calling thread. Compression, predictor and checksum are done here, so libtiff
 * only lays out strips, tags and directory. Errors from the sink and from libtiff collect in the
 * target record, which has to outlive the handle because closing may still call back into it.
 */
#include "export/tiff_encode.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/parallel_deflate.h"
#include "export/print_color.h"
#include "media/colour.h"
#include "export/units.h"

namespace qb {

namespace {

// Upper limit for a strip's uncompressed bytes, 262144, unless a single row is already larger.
constexpr std::uint32_t kStripBytes = 256 << 10;
constexpr int kLevel = 6;
constexpr char kName[] = "export";

// The file as libtiff sees it: a position and a length over the sink. The
// first failure is kept and every later write refused, so libtiff gives up.
struct Target {
  // Borrowed from the caller, who must keep it alive until the handle is closed.
  const PositionalSink* sink;
  std::uint64_t position = 0;
  std::uint64_t length = 0;
  std::string sink_error;
  std::string library_error;
};

// The file is opened for writing only, so there is nothing to read back and a read counts as a
// failure.
tmsize_t on_read(thandle_t, void*, tmsize_t) { return -1; }

tmsize_t on_write(thandle_t h, void* data, tmsize_t size) {
  auto* t = static_cast<Target*>(h);
  if (!t->sink_error.empty() || size < 0) return -1;
  auto r = (*t->sink)(t->position, std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data),
                                                                  static_cast<std::size_t>(size)));
  if (!r) {
    t->sink_error = r.error();
    return -1;
  }
  // libtiff goes back to patch the header, so a write can end below the known length. With length
  // 1000, a seek to 4 and a write of 4 bytes give position 8 and leave the length at 1000.
  t->position += static_cast<std::uint64_t>(size);
  t->length = std::max(t->length, t->position);
  return size;
}

toff_t on_seek(thandle_t h, toff_t offset, int whence) {
  auto* t = static_cast<Target*>(h);
  const std::uint64_t base = whence == SEEK_CUR ? t->position : whence == SEEK_END ? t->length : 0;
  // The sum is unsigned, so a negative offset passed as toff_t wraps round to the right position.
  // Seeking beyond the end leaves the length alone until something is written there.
  t->position = base + offset;
  return t->position;
}

// Nothing to release: the sink belongs to the caller.
int on_close(thandle_t) { return 0; }
toff_t on_size(thandle_t h) { return static_cast<Target*>(h)->length; }
// Zero tells libtiff that the file cannot be mapped into memory.
int no_map(thandle_t, void**, toff_t*) { return 0; }
void no_unmap(thandle_t, void*, toff_t) {}

// Keeps only the first message, cut to 511 characters, since later ones tend to be consequences of
// it. The nonzero return stops libtiff from passing the message on to its global handler.
int on_error(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* t = static_cast<Target*>(user);
  if (t->library_error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    t->library_error = text;
  }
  return 1;
}

// Drops warnings without recording them, so a warning never fails the export.
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClose {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// One strip as Deflate data in a zlib stream, after the horizontal
// predictor: each sample less the same sample of the pixel before it.
Result<EncodedUnit> compress_strip(const Canvas& canvas, const CmykTransform* cmyk, std::uint32_t first,
                                   std::uint32_t rows) {
  const std::size_t channels = cmyk ? 4 : 3;
  const std::size_t line = std::size_t{canvas.width} * channels;
  std::vector<std::uint8_t> strip(line * rows);
  for (std::uint32_t k = 0; k < rows; ++k) {
    std::uint8_t* row = strip.data() + k * line;
    if (cmyk)
      cmyk->convert(canvas.row(first + k), row, canvas.width);
    else
      std::copy_n(canvas.row(first + k), line, row);
    // Runs from the end of the row so that the sample to the left still has its original value
    // when it is subtracted. Differences wrap modulo 256: reds of 10, 13, 12 become 10, 3, 255.
    // The first pixel stays as it is.
    for (std::size_t i = line; i-- > channels;) row[i] = static_cast<std::uint8_t>(row[i] - row[i - channels]);
  }
  auto body = deflate_block(kLevel, true, {}, strip);
  if (!body) return body;
  const auto header = zlib_header(kLevel);
  EncodedUnit unit;
  // Six extra bytes: two of zlib header and four of checksum.
  unit.bytes.reserve(body->bytes.size() + 6);
  unit.bytes.assign(header.begin(), header.end());
  unit.bytes.insert(unit.bytes.end(), body->bytes.begin(), body->bytes.end());
  // zlib stores the Adler-32 with its most significant byte first.
  for (int shift = 24; shift >= 0; shift -= 8) unit.bytes.push_back(static_cast<std::uint8_t>(body->adler >> shift));
  return unit;
}

Result<void> write_strips(TIFF* tif, const Canvas& canvas, std::uint16_t dpi, const CmykTransform* cmyk,
                          std::span<const std::uint8_t> profile, WorkerPool& pool) {
  const std::uint16_t channels = cmyk ? 4 : 3;
  const std::size_t line = std::size_t{canvas.width} * channels;
  // At least one row, at most the whole canvas. An RGB canvas 3000 pixels wide has 9000-byte
  // lines, so 262144 / 9000 gives 29 rows per strip; in CMYK it is 21. Width and height must not
  // be zero.
  const auto rows = static_cast<std::uint32_t>(std::clamp<std::size_t>(kStripBytes / line, 1, canvas.height));
  // The compression tag has to precede the predictor tag, which libtiff knows only once the
  // Deflate codec is chosen. TIFFSetField is variadic, so the casts matter: each argument must
  // have the type libtiff reads for that tag.
  const bool set = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, canvas.width) &&
                   TIFFSetField(tif, TIFFTAG_IMAGELENGTH, canvas.height) &&
                   TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) &&
                   TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels) &&
                   TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                   TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB) &&
                   (!cmyk || TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK)) &&
                   TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
                   TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
                   TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows) &&
                   TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(dpi)) &&
                   TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(dpi)) &&
                   TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
                   TIFFSetField(tif, TIFFTAG_SOFTWARE, "QuiltBox") &&
                   TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()), profile.data());
  if (!set) return fail("cannot set the image's tags");
  // Strips are independent zlib streams, so the workers compress them and
  // libtiff only places them.
  UnitSource source;
  // Rounds up: 100 rows in strips of 29 make 4 strips, the last starting at row 87 with 13 rows.
  source.count = (canvas.height + rows - 1) / rows;
  source.end_row = [&](std::size_t i) {
    return static_cast<std::uint32_t>(std::min<std::size_t>((i + 1) * rows, canvas.height));
  };
  // A full strip's size, which for a shorter last strip is an upper bound.
  source.raw_bytes = [&](std::size_t) { return line * rows; };
  // Runs on several workers at once, all sharing the canvas and the colour transform, and so must
  // only read them.
  source.compress = [&](std::size_t i) {
    const auto first = static_cast<std::uint32_t>(i * rows);
    return compress_strip(canvas, cmyk, first, std::min(rows, canvas.height - first));
  };
  auto written = encode_units(
      source, pool, nullptr,
      [&](std::size_t i, EncodedUnit& unit) -> Result<void> {
        // Raw writing bypasses libtiff's codec and predictor, which compress_strip has already
        // applied. Only the calling thread gets here, so the handle is never used by two threads.
        if (TIFFWriteRawStrip(tif, static_cast<std::uint32_t>(i), unit.bytes.data(),
                              static_cast<tmsize_t>(unit.bytes.size())) < 0)
          return fail("");
        return {};
      },
      "");
  if (!written) return written;
  if (!TIFFWriteDirectory(tif)) return fail("");
  return {};
}

}  // namespace

Result<void> encode_tiff(const Canvas& canvas, std::uint16_t dpi, const TiffOptions& options,
                         const PositionalSink& sink, WorkerPool& pool) {
  std::optional<CmykTransform> cmyk;
  if (options.cmyk) {
    auto t = CmykTransform::create();
    if (!t) return fail(t.error());
    cmyk = std::move(*t);
  }
  // Declared before the handle so that it is destroyed after it, on early returns too.
  Target target{&sink};
  std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> open(TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree);
  if (!open) return fail("Cannot write TIFF: out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(open.get(), on_error, &target);
  TIFFOpenOptionsSetWarningHandlerExtR(open.get(), on_warning, &target);
  // "8" would be BigTIFF, which many print workflows cannot read; a classic
  // TIFF holds up to 4 GiB, more than a 150-megapixel CMYK image.
  std::unique_ptr<TIFF, TiffClose> tif(TIFFClientOpenExt(kName, "wl", &target, on_read, on_write, on_seek, on_close,
                                                         on_size, no_map, no_unmap, open.get()));
  // Picks the most direct cause: a sink error first, since libtiff's own message may merely follow
  // from it, then libtiff's message, then the text passed in.
  auto failure = [&](const std::string& own) {
    const std::string& text = !target.sink_error.empty()      ? target.sink_error
                              : !target.library_error.empty() ? target.library_error
                                                              : own;
    return fail("Cannot write TIFF: " + (text.empty() ? std::string("unknown error") : text));
  };
  if (!tif) return failure("cannot start the file");
  const auto profile = cmyk ? print_profile_bytes() : srgb_icc_profile();
  auto r = write_strips(tif.get(), canvas, dpi, cmyk ? &*cmyk : nullptr, profile, pool);
  if (!r) return failure(r.error());
  // Closing writes nothing more once the directory is written, but a late
  // failure must not pass for success.
  tif.reset();
  if (!target.sink_error.empty() || !target.library_error.empty()) return failure("");
  return {};
}

}  // namespace qb
